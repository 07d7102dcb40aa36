import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The ID3 compatibility panel over the real document: version and encoding,
// decisions per frame, paging, the legacy review, staging and the write,
// judged by mutagen and ffmpeg.
TestHost {
    id: host

    Component { id: panelMaker; CompatibilityPanel {} }
    Component { id: metadataMaker; MetadataPanel {} }

    TestCase {
        id: test
        name: "CompatibilityPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        readonly property string mutagenWriter: "import sys, mutagen.id3 as m\n"
            + "t = m.ID3()\n"
            + "t.add(m.TIT2(encoding=3, text=['Song']))\n"
            + "mode = sys.argv[3]\n"
            + "if mode == 'genre':\n"
            + "    t.add(m.TPE1(encoding=3, text=['A', 'B']))\n"
            + "    t.add(m.TDRC(encoding=3, text=['2020-05-06T07:08']))\n"
            + "    t.add(m.TCON(encoding=3, text=['Rock', 'Pop']))\n"
            + "else:\n"
            + "    count = int(mode)\n"
            + "    for i in range(count):\n"
            + "        values = ['v%d' % i, 'w%d' % i] if sys.argv[4] == 'pairs' and i % 2 == 1 else ['v%d' % i]\n"
            + "        t.add(m.TXXX(encoding=3, desc='K%d' % i, text=values))\n"
            + "open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read())\n"
            + "t.save(sys.argv[2], v2_version=4)\n"
        readonly property string mutagenReader: "import sys, json, mutagen.id3 as m\n"
            + "t = m.ID3(sys.argv[1], translate=False)\n"
            + "out = {'version': t.version[1], 'priv': len(t.getall('PRIV'))}\n"
            + "for k in ('TIT2', 'TDRC', 'TYER', 'TCON'):\n"
            + "    f = t.get(k)\n"
            + "    if f is not None: out[k] = [str(x) for x in f.text]\n"
            + "print(json.dumps(out))\n"

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.compat = fixture.path("compat-source.mp3")
            verify(fixture.ffmpeg(tone.concat(["-id3v2_version", "3", "-metadata", "title=Song", "-metadata",
                                               "date=2020", files.compat])), fixture.lastError)
            files.bare = fixture.path("bare.mp3")
            verify(fixture.ffmpeg(tone.concat(["-map_metadata", "-1", "-id3v2_version", "0", "-write_xing", "0",
                                               files.bare])), fixture.lastError)
            files.genre = writeTagged("genre-source.mp3", "genre", "")
            files.paged = writeTagged("paged.mp3", "512", "single")
            files.pairs = writeTagged("pairs.mp3", "1023", "pairs")
            files.legacy = fixture.path("legacy-source.mp3")
            verify(fixture.spliceId3Frames(files.legacy, 2, [["TT2", "Song"], ["TP1", "Singer"], ["TYE", "2001"],
                                                             ["TRK", "3"]], files.bare), fixture.lastError)
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]/)
        }

        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            doc = null
        }

        function writeTagged(name, mode, values) {
            const target = fixture.path(name)
            const result = fixture.run("/usr/bin/python3", ["-c", mutagenWriter, files.bare, target, mode, values])
            compare(result.exitCode, 0, result.err)
            return target
        }

        function readTags(path) {
            const result = fixture.run("/usr/bin/python3", ["-c", mutagenReader, path])
            compare(result.exitCode, 0, result.err)
            return JSON.parse(result.out)
        }

        function audioMd5(path) {
            const result = fixture.run("/usr/bin/ffmpeg", ["-v", "error", "-i", path, "-map", "0:a", "-c", "copy",
                                                           "-f", "md5", "-"])
            compare(result.exitCode, 0, result.err)
            return result.out.trim()
        }

        function copyFile(from, to) {
            compare(fixture.run("/bin/cp", [from, to]).exitCode, 0)
        }

        // A private copy of `source` for one case, opened in a new panel.
        function start(caseName, source, height) {
            const path = fixture.path(caseName + ".mp3")
            copyFile(source, path)
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: 800 })
            verify(panel)
            if (height)
                panel.height = height
            open(path)
            return path
        }

        function open(path) {
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        // Layouts place their children at the next polish: a click sent
        // before it (a loaded machine runs the test first) lands where a
        // control was, e.g. on the legacy boxes that took the buttons' place.
        function click(item) {
            tryVerify(() => !polishPending(panel), 5000, "the panel's layout settles")
            mouseClick(item)
        }

        function polishPending(item) {
            if (isPolishScheduled(item))
                return true
            for (let i = 0; i < item.children.length; ++i) {
                if (polishPending(item.children[i]))
                    return true
            }
            return false
        }

        function idle() {
            tryVerify(() => !doc.busy, 20000, doc.status)
        }

        function review() {
            click(named("previewCompatibilityButton"))
            idle()
            tryVerify(() => doc.compatibilityReport.ok === true, 20000, doc.status + " " + doc.error)
        }

        // Picks entry `text` of a combo box with the mouse, in its popup.
        function choose(box, text) {
            const at = box.find(text)
            verify(at >= 0, text + " in " + box.objectName)
            click(box)
            tryVerify(() => box.popup.opened)
            const list = box.popup.contentItem
            list.positionViewAtIndex(at, ListView.Contain)
            const item = list.itemAtIndex(at)
            verify(item, "popup entry " + at)
            click(item)
            tryVerify(() => !box.popup.visible)
            compare(box.currentIndex, at)
        }

        function boxTexts(box) {
            const out = []
            for (let i = 0; i < box.count; ++i)
                out.push(box.textAt(i))
            return out
        }

        function delegateFor(list, index) {
            list.positionViewAtIndex(index, ListView.Contain)
            wait(0)
            return list.itemAtIndex(index)
        }

        function acknowledgeAndStage() {
            const ack = named("reviewCompatibilityPageButton")
            tryVerify(() => ack.enabled)
            click(ack)
            compare(ack.text, "Page Reviewed")
            verify(!ack.enabled)
            const apply = named("stageCompatibilityButton")
            verify(apply.enabled)
            click(apply)
            verify(doc.compatibilityStaged)
        }

        function write(caseName, path) {
            const shot = fixture.shotPath(caseName + "-before.mp3")
            if (shot !== "")
                copyFile(path, shot)
            let asked = false
            const ask = () => { asked = true }
            doc.writeConfirmationRequested.connect(ask)
            doc.requestWriteMetadata()
            doc.writeConfirmationRequested.disconnect(ask)
            verify(asked, "the staged write asks for confirmation: " + doc.status)
            doc.confirmWriteMetadata()
            idle()
            verify(doc.status.startsWith("Metadata written"), doc.status + " " + doc.error)
            const after = fixture.shotPath(caseName + "-after.mp3")
            if (after !== "")
                copyFile(path, after)
        }

        function countColour(image, colour) {
            let hits = 0
            for (let y = 0; y < image.height; y += 1) {
                for (let x = 0; x < image.width; x += 2) {
                    if (Qt.colorEqual(image.pixel(x, y), colour))
                        ++hits
                }
            }
            return hits
        }

        function test_compat() {
            const path = start("compat", files.compat)
            const md5 = audioMd5(path)
            const version = named("compatibilityVersion")
            const encoding = named("compatibilityEncoding")
            compare(version.currentText, "ID3v2.4")
            compare(boxTexts(encoding), ["UTF-8", "UTF-16", "Latin-1"])
            choose(version, "ID3v2.3")
            compare(boxTexts(encoding), ["UTF-16", "Latin-1"])
            compare(encoding.currentText, "UTF-16")
            choose(version, "ID3v2.4")
            compare(encoding.currentText, "UTF-8")
            review()
            const summary = named("compatibilitySummary")
            compare(summary.text, "Ready · 0 archived · 0 discarded · 0 restored")
            verify(Qt.colorEqual(summary.color, Theme.accent))
            compare(named("compatibilityPageLabel").text, "Page 1 / 1 · 0 reviewed")
            verify(!named("compatibilityPreviousPage").enabled)
            verify(!named("compatibilityNextPage").enabled)
            acknowledgeAndStage()
            for (const name of ["compatibilityVersion", "compatibilityEncoding", "previewCompatibilityButton",
                                "reviewCompatibilityPageButton"])
                verify(!named(name).enabled, name)
            const list = named("compatibilityDecisions")
            for (let i = 0; i < list.count; ++i) {
                const row = delegateFor(list, i)
                verify(!findChild(row, "compatibilityAction" + i).enabled, "row " + i)
            }
            verify(named("clearCompatibilityButton").visible)
            write("compat", path)
            const tags = readTags(path)
            compare(tags.version, 4)
            compare(tags.TDRC, ["2020"])
            verify(!tags.hasOwnProperty("TYER"))
            compare(fixture.run("/usr/bin/head", ["-c", "4", path]).out.charCodeAt(3), 4)
            compare(audioMd5(path), md5)
        }

        function test_genre() {
            const path = start("genre", files.genre)
            choose(named("compatibilityVersion"), "ID3v2.3")
            review()
            const summary = named("compatibilitySummary")
            compare(summary.text, "1 frame(s) need a decision. Originals are preserved until saving.")
            verify(Qt.colorEqual(summary.color, Theme.warning))
            const list = named("compatibilityDecisions")
            const row = delegateFor(list, 3)
            compare(findChild(row, "compatibilityRowHeader").text, "#4 · TCON")
            compare(findChild(row, "compatibilityRowReason").text,
                    "ID3v2.3 cannot retain multiple free-form genres in this order")
            const box = findChild(row, "compatibilityAction3")
            compare(boxTexts(box), ["Convert", "Archive original", "Discard frame", "Keep first value"])
            compare(box.currentText, "Convert")
            const pending = fixture.shotPath("compatibility-pending.png")
            waitForRendering(panel)
            const pendingImage = grabImage(panel)
            verify(countColour(pendingImage, Theme.warning) > 0)
            if (pending !== "")
                pendingImage.save(pending)

            choose(box, "Keep first value")
            compare(panel.resolutions, { "3": "first" })
            idle()
            tryVerify(() => doc.compatibilityReport.ready === true, 20000, doc.status)
            compare(summary.text, "Ready · 0 archived · 0 discarded · 0 restored")
            const readyRow = delegateFor(list, 3)
            compare(findChild(readyRow, "compatibilityAction3").currentText, "Keep first value")
            waitForRendering(panel)
            const readyImage = grabImage(panel)
            compare(countColour(readyImage, Theme.warning), 0)
            const ready = fixture.shotPath("compatibility-ready.png")
            if (ready !== "")
                readyImage.save(ready)

            // Convert takes the entry out again.
            const again = findChild(delegateFor(list, 3), "compatibilityAction3")
            choose(again, "Convert")
            compare(panel.resolutions, {})
            idle()
            tryVerify(() => doc.compatibilityReport.ok === true && doc.compatibilityReport.ready === false)
            choose(findChild(delegateFor(list, 3), "compatibilityAction3"), "Keep first value")
            idle()
            tryVerify(() => doc.compatibilityReport.ready === true)
            acknowledgeAndStage()
            write("genre", path)
            const tags = readTags(path)
            compare(tags.version, 3)
            compare(tags.TCON, ["Rock"])
        }

        function test_paging() {
            start("paging", files.paged)
            review()
            const label = named("compatibilityPageLabel")
            compare(label.text, "Page 1 / 2 · 0 reviewed")
            const previous = named("compatibilityPreviousPage")
            const next = named("compatibilityNextPage")
            const apply = named("stageCompatibilityButton")
            verify(!previous.enabled)
            verify(next.enabled)
            click(named("reviewCompatibilityPageButton"))
            compare(doc.compatibilityReviewedCount, 1)
            verify(!apply.enabled)
            click(next)
            idle()
            tryVerify(() => doc.compatibilityReport.page === 1, 20000, doc.status)
            compare(label.text, "Page 2 / 2 · 1 reviewed")
            verify(previous.enabled)
            verify(!next.enabled)
            compare(named("reviewCompatibilityPageButton").text, "Reviewed This Page")
            click(named("reviewCompatibilityPageButton"))
            compare(label.text, "Page 2 / 2 · 2 reviewed")
            verify(apply.enabled)
            // Another version forgets the acknowledged pages.
            choose(named("compatibilityVersion"), "ID3v2.3")
            compare(panel.page, 0)
            compare(label.text, "")
            review()
            compare(label.text, "Page 1 / 2 · 0 reviewed")
            verify(!apply.enabled)
        }

        function test_manyRows() {
            start("many", files.pairs, 640)
            choose(named("compatibilityVersion"), "ID3v2.3")
            review()
            const list = named("compatibilityDecisions")
            compare(list.count, 1023)
            compare((doc.compatibilityReport.issues || []).length, 511)
            compare(panel.rows.filter(entry => entry.issue !== null).length, 511)
            const issueRow = panel.rows.find(entry => entry.issue !== null)
            compare(issueRow.issue.reason, "ID3v2.3 custom text supports only one value")
            panel.showFrame(1021)
            wait(0)
            const at = panel.rows.findIndex(entry => entry.row.index === 1021)
            verify(at > 0)
            const item = list.itemAtIndex(at)
            verify(item)
            const header = findChild(item, "compatibilityRowHeader").text
            verify(header.startsWith("#1022 · TXXX"), header)
            tryVerify(() => Math.abs(item.y + item.height / 2 - list.contentY - list.height / 2) < 2, 2000,
                      "row centred at " + (item.y + item.height / 2 - list.contentY) + " of " + list.height)
        }

        function test_legacy() {
            const path = start("legacy", files.legacy)
            verify(doc.legacyConversionRequired)
            compare(panel.height, 500)
            compare(named("legacySourceLine").text, "Original ID3v2.2 · read only until conversion is saved")
            verify(named("legacyNormalizationNotes").text.indexOf(
                       "ID3v2.2 frame identifiers/layout are converted to the target version") >= 0)
            review()
            // The summary follows the decisions, which the panel builds from
            // the report a moment after it arrives.
            tryCompare(named("compatibilitySummary"), "text",
                       "Review the structure and archive choice above, then acknowledge normalization.", 5000)
            const list = named("compatibilityDecisions")
            compare(findChild(delegateFor(list, 0), "compatibilityRowHeader").text, "#1 · TT2 → TIT2")
            const normalize = named("legacyNormalizeAcknowledgement")
            click(normalize)
            verify(normalize.checked)
            idle()
            tryVerify(() => doc.compatibilityReport.ready === true, 20000, doc.status + " " + doc.error)
            acknowledgeAndStage()
            write("legacy", path)
            const tags = readTags(path)
            compare(tags.version, 4)
            compare(tags.TIT2, ["Song"])
            compare(tags.priv, 1)

            // Another file keeps version and encoding, not the legacy boxes.
            choose(named("compatibilityVersion"), "ID3v2.3")
            choose(named("compatibilityEncoding"), "Latin-1")
            const other = fixture.path("legacy-other.mp3")
            copyFile(files.legacy, other)
            click(normalize)
            click(named("legacyArchiveSource"))
            idle()
            open(other)
            compare(named("compatibilityVersion").currentText, "ID3v2.3")
            compare(named("compatibilityEncoding").currentText, "Latin-1")
            verify(!normalize.checked)
            verify(named("legacyArchiveSource").checked)
        }

        // The metadata panel shows the three review panels as pages 6 to 8
        // and opens a legacy source on its conversion.
        function test_metadataPanelPages() {
            const path = fixture.path("pages-legacy.mp3")
            copyFile(files.legacy, path)
            doc = fixture.makeDocument(false)
            panel = metadataMaker.createObject(host, { document: doc, width: 800 })
            verify(panel)
            open(path)
            compare(panel.currentSection, 6)
            const stack = named("metadataStack")
            // The stack takes the page's height at its next layout pass.
            tryCompare(stack, "pageHeight", 500, 5000)
            const compatibility = named("compatibilityPanel")
            verify(compatibility.visible)
            tryCompare(compatibility, "height", 500, 5000)
            compare(stack.children[7], named("secondaryPanel"))
            compare(stack.children[8], named("dffNativePanel"))
            verify(!named("secondaryPanel").visible)
        }

        // Refused reviews, an unknown action and clicks while busy: nothing
        // is staged and nothing warns.
        function test_badInput() {
            const m4a = fixture.path("bad.m4a")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", m4a]), fixture.lastError)
            start("bad", files.compat)
            compare(panel.pages, 1)
            compare(named("compatibilityPageLabel").text, "")
            compare(named("compatibilitySummary").text, "")
            compare(panel.actionsFor({ row: { index: 0, frame: "TXXX", action: "weird" }, issue: null })
                    .map(item => item.text), ["Convert", "Archive original", "Discard frame", "weird"])
            compare(panel.actionsFor({ row: { index: 0, frame: "TCON", action: "first" }, issue: null })
                    .map(item => item.text), ["Convert", "Archive original", "Discard frame", "Keep first value"])
            compare(panel.currentAction({ row: { action: "merge" }, issue: null }), "auto")
            compare(panel.actionsFor({ row: {}, issue: { index: 0, choices: ["archive", "first", "literal", "first"],
                                                         selected: "auto" } }).map(item => item.text),
                    ["Convert", "Archive original", "Discard frame", "Keep first value", "Keep literal text"])
            // Clicks while the review runs do nothing.
            const reviewButton = named("previewCompatibilityButton")
            click(reviewButton)
            verify(doc.busy)
            verify(!reviewButton.enabled)
            verify(!named("compatibilityVersion").enabled)
            click(named("reviewCompatibilityPageButton"))
            click(named("stageCompatibilityButton"))
            idle()
            compare(doc.compatibilityReviewedCount, 0)
            verify(!doc.compatibilityStaged)
            // A file the review refuses: everything stays off and empty.
            open(m4a)
            verify(!reviewButton.enabled)
            compare(named("compatibilityGuidance").text,
                    "Version conversion is available for MP3, MP2, AC3, EAC3 and TTA files. Other containers keep their current tag format.")
            panel.preview()
            idle()
            compare(named("compatibilitySummary").text, "")
            compare(named("compatibilityPageLabel").text, "")
            verify(!named("compatibilityNextPage").enabled)
            verify(!doc.compatibilityStaged)
            verify(!doc.dirty)
        }
    }
}
