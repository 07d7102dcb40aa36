import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The trailing ID3v1 panel over the real document: explicit choices,
// overrides, synchronising and removing the tail, and filling the draft,
// judged by mutagen, ffprobe and ffmpeg.
TestHost {
    id: host

    Component { id: panelMaker; SecondaryPanel {} }

    TestCase {
        id: test
        name: "SecondaryPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})
        readonly property string longTitle: "A title of forty characters, exactly ok!"

        readonly property string tailReader: "import sys, json\n"
            + "from mutagen.id3 import ParseID3v1\n"
            + "data = open(sys.argv[1], 'rb').read()\n"
            + "tail = data[-128:]\n"
            + "frames = ParseID3v1(tail) if tail[:3] == b'TAG' else None\n"
            + "out = {'size': len(data), 'tail': frames is not None}\n"
            + "if frames:\n"
            + "    out.update({k: str(v) for k, v in frames.items()})\n"
            + "print(json.dumps(out))\n"

        function initTestCase() {
            compare(longTitle.length, 40)
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.tail = fixture.path("tail-source.mp3")
            verify(fixture.ffmpeg(tone.concat(["-write_id3v1", "1", "-metadata", "title=Song", "-metadata",
                                               "track=3/12", files.tail])), fixture.lastError)
            files.plain = fixture.path("plain-source.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Song", files.plain])), fixture.lastError)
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

        function copyFile(from, to) {
            compare(fixture.run("/bin/cp", [from, to]).exitCode, 0)
        }

        function start(caseName, source) {
            const path = fixture.path(caseName + ".mp3")
            copyFile(source, path)
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: 800, height: 600 })
            verify(panel)
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
            return path
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        // A control of the row of `key`, scrolled into view.
        function inRow(key, name) {
            const at = panel.sourceRows.findIndex(row => row.field === key)
            verify(at >= 0, key + " in " + JSON.stringify(panel.sourceRows))
            panel.showField(key)
            const row = named("secondaryValues").itemAtIndex(at)
            verify(row, "row " + key)
            const found = findChild(row, name)
            verify(found, name)
            return found
        }

        function idle() {
            tryVerify(() => !doc.busy, 20000, doc.status)
        }

        function review() {
            mouseClick(named("reviewSecondaryButton"))
            idle()
            tryVerify(() => doc.secondaryReport.ok === true, 20000, doc.status + " " + doc.error)
        }

        function checkBox(key, text) {
            const prefix = { "First Value": "secondaryFirst", "Truncate": "secondaryTruncate",
                             "Year Only": "secondaryOnly", "Number Only": "secondaryOnly" }[text]
            const box = inRow(key, prefix + key)
            return box.visible && box.text === text ? box : null
        }

        function clickBox(key, text) {
            const box = checkBox(key, text)
            verify(box, text + " of " + key + " in " + JSON.stringify(panel.sourceRows))
            mouseClick(box)
        }

        function chooseAction(text) {
            const box = named("secondaryAction")
            mouseClick(box)
            tryVerify(() => box.popup.opened)
            const at = box.find(text)
            const item = box.popup.contentItem.itemAtIndex(at)
            verify(item, text)
            mouseClick(item)
            tryVerify(() => !box.popup.visible)
            compare(box.currentText, text)
        }

        function readTail(path) {
            const result = fixture.run("/usr/bin/python3", ["-c", tailReader, path])
            compare(result.exitCode, 0, result.err)
            return JSON.parse(result.out)
        }

        function audioMd5(path) {
            const result = fixture.run("/usr/bin/ffmpeg", ["-v", "error", "-i", path, "-map", "0:a", "-c", "copy",
                                                           "-f", "md5", "-"])
            compare(result.exitCode, 0, result.err)
            return result.out.trim()
        }

        function stageAndWrite(caseName, path) {
            const apply = named("stageSecondaryButton")
            tryVerify(() => apply.enabled, 5000, doc.status)
            mouseClick(apply)
            verify(doc.secondaryStaged)
            verify(named("clearSecondaryButton").visible)
            verify(!named("reviewSecondaryButton").enabled)
            verify(!named("secondaryAction").enabled)
            const before = fixture.shotPath(caseName + "-before.mp3")
            if (before !== "")
                copyFile(path, before)
            let asked = false
            const ask = () => { asked = true }
            doc.writeConfirmationRequested.connect(ask)
            doc.requestWriteMetadata()
            doc.writeConfirmationRequested.disconnect(ask)
            verify(asked, doc.status)
            doc.confirmWriteMetadata()
            idle()
            verify(doc.status.startsWith("Metadata written"), doc.status + " " + doc.error)
            const after = fixture.shotPath(caseName + "-after.mp3")
            if (after !== "")
                copyFile(path, after)
        }

        function test_choicesNeeded() {
            start("choices", files.tail)
            verify(doc.setField("title", longTitle))
            review()
            const summary = named("secondarySummary")
            compare(summary.text, "2 field(s) need explicit choices. Nothing has been written.")
            verify(Qt.colorEqual(summary.color, Theme.warning))
            verify(checkBox("title", "Truncate"))
            verify(!checkBox("title", "First Value"))
            verify(!checkBox("genre", "Truncate"))
            verify(!checkBox("genre", "First Value"))
            verify(!named("secondaryOnlygenre").visible)
            verify(checkBox("year", "Year Only"))
            verify(inRow("title", "secondaryReasonstitle").visible)
            compare(inRow("title", "secondarySourcetitle").text, JSON.stringify([longTitle]))
            verify(!named("stageSecondaryButton").enabled)
            clickBox("title", "Truncate")
            compare(panel.resolutions, { title: ["truncate"] })
            compare(summary.text, "Choose an action and Review. Changed choices require a new review.")
            verify(!named("stageSecondaryButton").enabled)
            // The rows stay while the new review is due.
            verify(panel.sourceRows.length > 0)
            verify(checkBox("title", "Truncate").checked)
        }

        function test_sync() {
            const path = start("id3v1-sync", files.tail)
            verify(doc.setField("title", longTitle))
            review()
            clickBox("title", "Truncate")
            clickBox("track", "Number Only")
            compare(panel.resolutions, { title: ["truncate"], track: ["track"] })
            review()
            compare(named("secondarySummary").text, "Ready · review the resulting values below, then apply to draft.")
            compare(inRow("title", "secondaryResulttitle").text, "ID3v1 result: " + longTitle.substring(0, 30))
            compare(inRow("track", "secondaryResulttrack").text, "ID3v1 result: 3")
            verify(!named("secondaryRemovalNote").visible)
            stageAndWrite("id3v1-sync", path)
            const tail = readTail(path)
            verify(tail.tail)
            compare(tail.TIT2, longTitle.substring(0, 30))
            compare(tail.TRCK, "3")
            compare(fixture.ffprobe(path).tags.title, longTitle)
        }

        function test_overridesAndChoices() {
            start("overrides", files.tail)
            verify(doc.setFieldValues("artist", ["A", "B"]), doc.status + " " + doc.error)
            review()
            verify(checkBox("artist", "First Value"))
            verify(!checkBox("title", "First Value"))
            // Replace with on an empty field stores an empty override.
            const field = () => inRow("album", "secondaryOverridealbum")
            verify(field().readOnly)
            compare(field().placeholderText, "Explicit Latin-1 value; blank removes it")
            compare(inRow("genre", "secondaryOverridegenre").placeholderText, "One genre name or code; blank removes it")
            mouseClick(inRow("album", "secondaryReplacealbum"))
            compare(panel.overrides, { album: "" })
            verify(!field().readOnly)
            mouseClick(field())
            keyClick(Qt.Key_X)
            compare(panel.overrides, { album: "x" })
            mouseClick(inRow("album", "secondaryReplacealbum"))
            compare(panel.overrides, {})
            compare(field().text, "")
            // Unchecking the last choice drops the field.
            clickBox("artist", "First Value")
            compare(panel.resolutions, { artist: ["first"] })
            clickBox("artist", "First Value")
            compare(panel.resolutions, {})
            // Another action empties rows and choices.
            clickBox("artist", "First Value")
            chooseAction("Synchronize ID3v1.0")
            compare(panel.resolutions, {})
            compare(panel.sourceRows, [])
        }

        function test_remove() {
            const path = start("id3v1-remove", files.tail)
            const md5 = audioMd5(path)
            chooseAction("Remove ID3v1")
            review()
            const summary = named("secondarySummary")
            compare(summary.text, "Ready · remove 128 trailing bytes; the leading tag stays intact.")
            verify(Qt.colorEqual(summary.color, Theme.accent))
            verify(named("secondaryRemovalNote").visible)
            for (let i = 0; i < panel.sourceRows.length; ++i)
                verify(!inRow(panel.sourceRows[i].field, "secondaryResult" + panel.sourceRows[i].field).visible)
            stageAndWrite("id3v1-remove", path)
            const tail = readTail(path)
            verify(!tail.tail)
            compare(fixture.ffprobe(path).tags.title, "Song")
            compare(audioMd5(path), md5)
        }

        function test_fill() {
            start("fill", files.tail)
            const fill = named("fillSecondaryButton")
            verify(fill.enabled)
            verify(doc.setField("title", ""))
            mouseClick(fill)
            compare(doc.fields.title, "Song")
            compare(doc.status, "Empty fields filled from the Latin-1 interpretation of ID3v1. Review before saving.")
            panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            start("no-tail", files.plain)
            verify(!named("fillSecondaryButton").enabled)
        }

        // Clicks while busy and a review the document refuses: nothing is
        // staged, nothing written, nothing warns.
        function test_badInput() {
            const path = start("bad", files.tail)
            const size = readTail(path).size
            chooseAction("Remove ID3v1")
            const reviewButton = named("reviewSecondaryButton")
            mouseClick(reviewButton)
            verify(doc.busy)
            verify(!reviewButton.enabled)
            mouseClick(named("stageSecondaryButton"))
            mouseClick(named("fillSecondaryButton"))
            idle()
            verify(!doc.secondaryStaged)
            // A staged change refuses further reviews until Clear.
            tryVerify(() => named("stageSecondaryButton").enabled)
            mouseClick(named("stageSecondaryButton"))
            verify(doc.secondaryStaged)
            panel.preview()
            verify(!doc.busy)
            mouseClick(named("clearSecondaryButton"))
            verify(!doc.secondaryStaged)
            compare(panel.sourceRows, [])
            compare(doc.status, "Secondary change cleared; earlier metadata edits retained.")
            compare(named("secondarySummary").text, "Choose an action and Review. Changed choices require a new review.")
            compare(readTail(path).size, size)
        }
    }
}
