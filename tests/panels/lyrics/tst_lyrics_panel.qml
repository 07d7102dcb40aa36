import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The lyrics page over the real document: the timed editor and its cue
// checks, a written SYLT judged by mutagen, an exported LRC judged by
// ffmpeg, a stale editor, the LRC import review and a protected record.
TestHost {
    id: host

    Component { id: panelMaker; LyricsPanel {} }

    TestCase {
        id: test
        name: "LyricsPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        // A v2.4 tag with one USLT frame whose grouping flag is set, before
        // MP3 audio; and mutagen's reading of the SYLT times.
        readonly property string helper: "import sys\n"
            + "mode = sys.argv[1]\n"
            + "if mode == 'flagged':\n"
            + "    body = b'\\x03eng\\x00words'\n"
            + "    def safe(n): return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])\n"
            + "    frame = b'USLT' + safe(len(body)) + b'\\x00\\x40' + body\n"
            + "    audio = open(sys.argv[3], 'rb').read()\n"
            + "    open(sys.argv[2], 'wb').write(b'ID3\\x04\\x00\\x00' + safe(len(frame)) + frame + audio)\n"
            + "elif mode == 'sylt':\n"
            + "    from mutagen.id3 import ID3\n"
            + "    frames = ID3(sys.argv[2]).getall('SYLT')\n"
            + "    print(len(frames), ' '.join(str(t) for _, t in frames[0].text) if frames else '')\n"

        function initTestCase() {
            files.mp3 = fixture.path("plain.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-metadata", "title=Song", files.mp3]), fixture.lastError)
            files.bare = fixture.path("bare.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", files.bare]), fixture.lastError)
            files.flagged = fixture.path("flagged.mp3")
            python(["flagged", files.flagged, files.bare])
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]/)
        }

        function cleanup() {
            host.width = 800
            host.height = 700
            if (panel) {
                panel.editDialog.close()
                panel.importReview.close()
                panel.destroy()
            }
            panel = null
            wait(0)
            fixture.dropDocuments()
            doc = null
        }

        function python(args) {
            const result = fixture.run("/usr/bin/python3", ["-c", helper].concat(args))
            compare(result.exitCode, 0, result.err)
            return result.out.trim()
        }

        function copyFile(from, to) {
            compare(fixture.run("/bin/cp", [from, to]).exitCode, 0)
        }

        function keep(source, name) {
            const kept = fixture.shotPath(name)
            if (kept !== "")
                copyFile(source, kept)
        }

        function writeText(path, text) {
            const result = fixture.run("/usr/bin/python3", ["-c", "import sys\nopen(sys.argv[1], 'w').write(sys.argv[2])",
                                                            path, text])
            compare(result.exitCode, 0, result.err)
        }

        function start(caseName, source) {
            const path = fixture.path(caseName + "." + source.split(".").pop())
            copyFile(source, path)
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: 800, height: 640 })
            verify(panel)
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy && doc.loaded, 20000, "opened " + path + ": " + doc.status)
            return path
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function inEditor(name) {
            const found = findChild(panel.editDialog.contentItem, name)
            verify(found, name)
            return found
        }

        function inReview(name) {
            const found = findChild(panel.importReview.contentItem, name)
            verify(found, name)
            return found
        }

        function idle() {
            tryVerify(() => !doc.busy, 20000, doc.status)
        }

        // The texts under `item` that wrap and yet lost lines.
        function truncatedTexts(item) {
            let found = []
            if (item.wrapMode !== undefined && item.wrapMode !== Text.NoWrap && item.truncated === true && item.visible)
                found.push(item.text)
            const children = item.children || []
            for (let i = 0; i < children.length; ++i)
                found = found.concat(truncatedTexts(children[i]))
            return found
        }

        // A picture of the window with `dialog` open at 1120 by 860.
        function shoot(dialog, name) {
            host.width = 1120
            host.height = 860
            tryVerify(() => dialog.parent.width === 1120 && dialog.parent.height === 860)
            waitForRendering(dialog.contentItem)
            compare(truncatedTexts(dialog.contentItem), [])
            const path = fixture.shotPath(name)
            if (path !== "")
                grabImage(host.Window.contentItem).save(path)
        }

        function openTimed() {
            named("addTimedLyricsButton").clicked()
            tryVerify(() => panel.editDialog.opened)
        }

        function setSeconds(texts) {
            const dialog = panel.editDialog
            for (let i = 0; i < texts.length; ++i) {
                if (i >= dialog.cueModel.count)
                    inEditor("addLyricCueButton").clicked()
                dialog.cueModel.setProperty(i, "seconds", texts[i])
            }
        }

        function test_newCuesWithKeys() {
            start("cues", files.mp3)
            const add = named("addTimedLyricsButton")
            add.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(() => panel.editDialog.opened)
            verify(panel.modalOpen)
            compare(panel.editDialog.title, "Add timed lyrics")
            verify(inEditor("lyricsLanguage").activeFocus)
            const addCue = inEditor("addLyricCueButton")
            addCue.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            const cues = panel.editDialog.cueModel
            compare(cues.count, 2)
            compare([cues.get(0).seconds, cues.get(0).lineBreak, cues.get(1).seconds, cues.get(1).lineBreak],
                    ["0.000", false, "1.000", true])
            tryVerify(() => panel.editDialog.cueList.itemAtIndex(1))
            compare(inEditor("lyricCueTime1").text, "1.000")
            verify(inEditor("lyricCueBreak1").checked)
            verify(!inEditor("lyricCueBreak0").checked)
            cues.setProperty(0, "words", "A first line long enough to wrap across the width of the cue text area, "
                             + "so that the row grows with its content")
            shoot(panel.editDialog, "lyrics-editor-1120x860.png")
        }

        function test_cueSeconds_data() {
            const refused = "Cue 1: use nonnegative seconds with up to three decimal places."
            return [
                { tag: "fraction alone", seconds: ".5", ms: 500 },
                { tag: "largest", seconds: "4294967.295", ms: 4294967295 },
                { tag: "rounding", seconds: "1.005", ms: 1005 },
                { tag: "four decimals", seconds: "1.2345", error: refused },
                { tag: "negative", seconds: "-1", error: refused },
                { tag: "exponent", seconds: "1e3", error: refused },
                { tag: "past the range", seconds: "4294967.296", error: refused },
            ]
        }

        function test_cueSeconds(row) {
            start("seconds", files.mp3)
            openTimed()
            setSeconds([row.seconds])
            panel.editDialog.cueModel.setProperty(0, "words", "Only")
            inEditor("applyLyricsButton").clicked()
            if (row.error) {
                compare(inEditor("lyricsValidation").text, row.error)
                verify(panel.editDialog.opened)
                compare(doc.lyrics.length, 0)
            } else {
                tryVerify(() => !panel.editDialog.visible)
                compare(doc.lyrics.length, 1)
                compare(doc.lyrics[0].cues[0].time, row.ms)
            }
        }

        function test_writeAndExport() {
            const path = start("lyrics", files.mp3)
            keep(path, "lyrics-original.mp3")
            openTimed()
            setSeconds([".5", "1"])
            const cues = panel.editDialog.cueModel
            tryVerify(() => panel.editDialog.cueList.itemAtIndex(1))
            const first = inEditor("lyricCueText0")
            first.forceActiveFocus()
            keyClick("F")
            compare(cues.get(0).words, "F")
            cues.setProperty(0, "words", "First")
            cues.setProperty(1, "words", "Second")
            inEditor("applyLyricsButton").clicked()
            tryVerify(() => !panel.editDialog.visible, 5000, panel.editDialog.validation)
            compare(doc.lyrics.length, 1)
            compare(named("lyricsPreview").text, "0.500 s   First\n1.000 s   \nSecond")
            verify(named("lyricsModified").visible)

            let asked = false
            const ask = () => { asked = true }
            doc.writeConfirmationRequested.connect(ask)
            doc.requestWriteMetadata()
            doc.writeConfirmationRequested.disconnect(ask)
            if (asked)
                doc.confirmWriteMetadata()
            idle()
            verify(doc.status.startsWith("Metadata written"), doc.status + " " + doc.error)
            keep(path, "lyrics-written.mp3")
            compare(python(["sylt", path]), "1 500 1000")

            const exportButton = named("exportLrcButton")
            tryVerify(() => exportButton.enabled)
            const out = fixture.path("out.lrc")
            panel.exportDialog.selectedFile = fixture.url(out)
            panel.exportDialog.open()
            panel.exportDialog.accept()
            idle()
            keep(out, "lyrics-export.lrc")
            const srt = fixture.run("/usr/bin/ffmpeg", ["-v", "error", "-i", out, "-f", "srt", "-"])
            compare(srt.exitCode, 0, srt.err + " " + doc.status + " " + doc.error)
            verify(srt.out.indexOf("00:00:00,500 --> ") >= 0, srt.out)
            verify(srt.out.indexOf("00:00:01,000 --> ") >= 0, srt.out)
        }

        function test_staleEditor() {
            start("stale", files.mp3)
            named("addPlainLyricsButton").clicked()
            tryVerify(() => panel.editDialog.opened)
            inEditor("lyricsPlainText").text = "Words"
            inEditor("applyLyricsButton").clicked()
            tryVerify(() => !panel.editDialog.visible)
            compare(doc.lyrics.length, 1)
            named("editLyricsButton").clicked()
            tryVerify(() => panel.editDialog.opened)
            compare(panel.editDialog.title, "Edit plain lyrics")
            compare(inEditor("lyricsPlainText").text, "Words")
            doc.revert()
            compare(doc.lyrics.length, 0)
            inEditor("applyLyricsButton").clicked()
            compare(inEditor("lyricsValidation").text, "The lyric draft changed. Close this dialog and review it again.")
            compare(doc.lyrics.length, 0)
        }

        // The selector follows the chosen record through list changes, also
        // after the user picked one, and a record inserted before the chosen
        // one keeps the choice on it. (The editor's title is the larger one.)
        function test_selectorFollowsChoice() {
            start("selector", files.mp3)
            const plain = (language, text) => ({ kind: "plain", language: language, description: "", text: text })
            verify(doc.setLyrics([plain("eng", "One"), plain("deu", "Zwei")]))
            const selector = named("lyricsRecordSelector")
            selector.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(panel.chosen, 1)
            compare(selector.currentIndex, 1)
            // New lists where the chosen record keeps its place.
            verify(doc.setLyrics([plain("eng", "Eins"), plain("deu", "Zwei")]))
            compare(panel.chosen, 1)
            compare(selector.currentIndex, 1)
            verify(doc.setLyrics([plain("eng", "Eins"), plain("deu", "Zwei"), plain("ita", "Tre")]))
            compare(panel.chosen, 1)
            compare(selector.currentIndex, 1)
            verify(doc.setLyrics([plain("fra", "Trois"), plain("eng", "One"), plain("deu", "Zwei")]))
            compare(panel.chosen, 2)
            compare(selector.currentIndex, 2)
            compare(selector.displayText, "Plain · deu")
            verify(doc.setLyrics([plain("eng", "One")]))
            compare(panel.chosen, 0)
            compare(selector.currentIndex, 0)
            compare(inEditor("dialogTitle").font.pixelSize, Theme.fontSize(18))
        }

        function test_tabReachesEveryCue() {
            start("tabs", files.mp3)
            openTimed()
            const add = inEditor("addLyricCueButton")
            for (let i = 0; i < 100; ++i)
                add.clicked()
            const list = panel.editDialog.cueList
            list.positionViewAtBeginning()
            tryVerify(() => list.itemAtIndex(0))
            inEditor("lyricCueTime0").forceActiveFocus(Qt.TabFocusReason)
            for (let row = 0; row < 100; ++row) {
                compare(panel.Window.activeFocusItem.objectName, "lyricCueTime" + row)
                for (let step = 0; step < 4; ++step)
                    keyClick(Qt.Key_Tab)
            }
            // Backtab walks back the same way.
            inEditor("lyricCueTime99").forceActiveFocus(Qt.BacktabFocusReason)
            for (let row = 98; row > 94; --row) {
                for (let step = 0; step < 4; ++step)
                    keyClick(row % 2 === 0 ? Qt.Key_Backtab : Qt.Key_Tab, row % 2 === 0 ? Qt.NoModifier : Qt.ShiftModifier)
                compare(panel.Window.activeFocusItem.objectName, "lyricCueTime" + row)
            }
        }

        function test_lrcImportWithOffset() {
            start("offset", files.mp3)
            const lrc = fixture.path("offset.lrc")
            writeText(lrc, "[offset:+500]\n[00:00.30]Early\n[00:02.00]Late\n")
            panel.importDialog.selectedFile = fixture.url(lrc)
            panel.importDialog.open()
            panel.importDialog.accept()
            tryVerify(() => panel.importReview.opened, 20000, doc.status + " " + doc.error)
            const choice = inReview("lyricOffsetChoice")
            compare(choice.currentIndex, -1)
            compare(choice.displayText, "Choose how to handle the offset")
            compare(inReview("lyricOffsetText").text, "Timestamp offset: 500 ms")
            shoot(panel.importReview, "lrc-review-1120x860.png")
            const box = inReview("lyricHeadersReviewed")
            const apply = inReview("applyLrcImportButton")
            verify(!box.checked)
            mouseClick(box)
            verify(box.checked)
            verify(!apply.enabled)
            choice.currentIndex = 1
            verify(apply.enabled)
            apply.clicked()
            compare(inReview("lyricImportValidation").text,
                    "The offset puts a cue outside the supported timeline. Review it instead of clipping cues.")
            verify(panel.importReview.visible)
            compare(doc.lyrics.length, 0)
            choice.currentIndex = 0
            apply.clicked()
            tryVerify(() => !panel.importReview.visible)
            compare(doc.lyrics.length, 1)
            compare(doc.lyrics[0].cues.map(cue => cue.time), [300, 2000])
            compare(doc.lyrics[0].description, "LRC")
            verify(!doc.lyricImport.ok)
        }

        function test_lrcWithoutHeaders() {
            start("plainlrc", files.mp3)
            const lrc = fixture.path("bare.lrc")
            writeText(lrc, "[00:01.00]Hello\n")
            doc.importLrc(fixture.url(lrc))
            tryVerify(() => panel.importReview.opened, 20000, doc.status + " " + doc.error)
            verify(inReview("lyricHeadersReviewed").checked)
            compare(inReview("lyricOffsetChoice").currentIndex, 0)
            verify(inReview("applyLrcImportButton").enabled)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !panel.importReview.visible)
            verify(!doc.lyricImport.ok)
            compare(doc.lyrics.length, 0)
        }

        function test_flaggedRecord() {
            start("protected", files.flagged)
            compare(panel.records.length, 1)
            compare(named("lyricsProtected").text, "Protected · Flagged lyrics are preserved without decoding")
            for (const name of ["editLyricsButton", "removeLyricsButton", "exportLrcButton"])
                verify(!named(name).enabled, name)
        }
    }
}
