import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The DFF native text panel over the real document: the original native
// pair, a refused Unicode sync, a reviewed and acknowledged sync and its
// write, judged by ffprobe, mutagen and ffmpeg.
TestHost {
    id: host

    Component { id: panelMaker; DffNativePanel {} }

    TestCase {
        id: test
        name: "DffNativePanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        readonly property string dsdiffReader: "import sys, json\n"
            + "from mutagen.dsdiff import DSDIFF\n"
            + "f = DSDIFF(sys.argv[1])\n"
            + "t = f.tags.get('TIT2') if f.tags is not None else None\n"
            + "print(json.dumps({'TIT2': [str(x) for x in t.text] if t is not None else []}))\n"

        function initTestCase() {
            files.tagged = fixture.path("tagged-source.dff")
            verify(fixture.writeTaggedDff(files.tagged, "Song", "Artist", "Unicode Tïtle"), fixture.lastError)
            files.noArtist = fixture.path("no-artist.dff")
            verify(fixture.writeTaggedDff(files.noArtist, "Song", "", ""), fixture.lastError)
            files.mp3 = fixture.path("plain.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", files.mp3]), fixture.lastError)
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
            const path = fixture.path(caseName + "." + source.split(".").pop())
            copyFile(source, path)
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: 800, height: 640 })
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

        function idle() {
            tryVerify(() => !doc.busy, 20000, doc.status)
        }

        function choosePolicy(text) {
            const box = named("dffNativePolicy")
            mouseClick(box)
            tryVerify(() => box.popup.opened)
            const item = box.popup.contentItem.itemAtIndex(box.find(text))
            verify(item, text)
            mouseClick(item)
            tryVerify(() => !box.popup.visible)
            compare(box.currentText, text)
        }

        function review() {
            mouseClick(named("dffNativePreview"))
            idle()
        }

        function audioMd5(path) {
            const result = fixture.run("/usr/bin/ffmpeg", ["-v", "error", "-i", path, "-map", "0:a", "-c", "copy",
                                                           "-f", "md5", "-"])
            compare(result.exitCode, 0, result.err)
            return result.out.trim()
        }

        function test_nativeBefore_data() {
            return [
                { tag: "title and artist", file: "tagged", title: "Song", artist: "Artist" },
                { tag: "without DIAR", file: "noArtist", title: "Song", artist: "(Absent)" },
            ]
        }

        function test_nativeBefore(row) {
            start("before", files[row.file])
            compare(named("dffNativeBeforetitle").text, row.title)
            compare(named("dffNativeBeforeartist").text, row.artist)
            verify(!named("dffNativeAftertitle").visible)
            compare(panel.nativeText({ fields: { title: "" } }, "title"), "")
            compare(panel.nativeText({}, "title"), "(Absent)")
            compare(named("dffNativeGuidance").text,
                    "DFF native title and artist use one ASCII value each. ID3 supports Unicode, multiple values and artwork. Review the native text choice before saving metadata.")
        }

        function test_unicodeSyncRefused() {
            start("unicode", files.tagged)
            compare(doc.fields.title, "Unicode Tïtle")
            choosePolicy("Sync native text from ID3 draft")
            review()
            verify((doc.status + " " + doc.error).indexOf(
                       "DFF native title/artist needs one ASCII value; explicitly preserve or remove native text before using Unicode/lists") >= 0,
                   doc.status + " | " + doc.error)
            verify(!panel.ready)
            verify(!named("dffNativeAftertitle").visible)
            verify(!named("dffNativeReviewed").enabled)
            verify(!named("dffNativeApply").enabled)
            verify(!doc.dffNativeStaged)
        }

        function test_sync() {
            const path = start("dff-sync", files.tagged)
            const md5 = audioMd5(path)
            verify(doc.setField("title", "Plain Title"))
            choosePolicy("Sync native text from ID3 draft")
            review()
            tryVerify(() => panel.ready, 20000, doc.status + " " + doc.error)
            compare(named("dffNativeAftertitle").text, "Plain Title")
            // The ID3 tag holds no artist: sync empties the native one too.
            compare(named("dffNativeAfterartist").text, "(Absent)")
            compare(named("dffNativePrimarytitle").text, "Plain Title")
            compare(named("dffNativeId3After").text, "ID3 after saving: root location")
            const box = named("dffNativeReviewed")
            const apply = named("dffNativeApply")
            verify(box.enabled)
            verify(!apply.enabled)
            mouseClick(box)
            verify(box.checked)
            verify(apply.enabled)
            // Another policy hides the result and takes the acknowledgement back.
            choosePolicy("Keep native text unchanged")
            verify(!named("dffNativeAftertitle").visible)
            verify(!box.checked)
            verify(!apply.enabled)
            choosePolicy("Sync native text from ID3 draft")
            review()
            tryVerify(() => panel.ready, 20000, doc.status + " " + doc.error)
            mouseClick(box)
            mouseClick(apply)
            verify(doc.dffNativeStaged)
            verify(!named("dffNativePolicy").enabled)
            verify(!named("dffNativePreview").enabled)
            verify(!box.enabled)
            verify(named("dffNativeClear").enabled)
            const before = fixture.shotPath("dff-sync-before.dff")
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
            const after = fixture.shotPath("dff-sync-after.dff")
            if (after !== "")
                copyFile(path, after)
            compare(fixture.ffprobe(path).tags.title, "Plain Title")
            const read = fixture.run("/usr/bin/python3", ["-c", dsdiffReader, path])
            compare(read.exitCode, 0, read.err)
            compare(JSON.parse(read.out).TIT2, ["Plain Title"])
            compare(audioMd5(path), md5)
        }

        // Another format, clicks while busy and Clear: nothing is staged
        // or written by accident and nothing warns.
        function test_badInput() {
            start("bad-mp3", files.mp3)
            compare(named("dffNativeGuidance").text, "Open a DFF file to review native title and artist.")
            verify(!named("dffNativePolicy").enabled)
            verify(!named("dffNativePreview").enabled)
            verify(!named("dffNativeClear").enabled)
            panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            start("bad", files.tagged)
            mouseClick(named("dffNativePreview"))
            verify(doc.busy)
            verify(!named("dffNativePreview").enabled)
            mouseClick(named("dffNativeReviewed"))
            mouseClick(named("dffNativeApply"))
            idle()
            tryVerify(() => panel.ready, 20000, doc.status + " " + doc.error)
            verify(!named("dffNativeReviewed").checked)
            verify(!doc.dffNativeStaged)
            mouseClick(named("dffNativeReviewed"))
            mouseClick(named("dffNativeApply"))
            verify(doc.dffNativeStaged)
            compare(doc.status, "DFF choices staged. Save Copy or Write Metadata applies the reviewed result.")
            mouseClick(named("dffNativeClear"))
            verify(!doc.dffNativeStaged)
            compare(doc.status, "DFF review cleared; earlier metadata edits retained.")
            verify(!panel.ready)
            verify(!named("dffNativeReviewed").checked)
        }
    }
}
