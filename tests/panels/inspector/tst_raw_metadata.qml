import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The raw metadata page over the real document: the bounds of a tag with
// 600 TXXX frames (mutagen counts them), a trailing ID3v1 title that differs
// from the leading one, and a page that never shows the draft.
TestHost {
    id: host

    Component { id: rawMaker; RawMetadataPanel {} }

    TestCase {
        id: test
        name: "RawMetadata"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        function python(script, args) {
            const result = fixture.run("/usr/bin/python3", ["-c", script].concat(args))
            compare(result.exitCode, 0, result.err)
            return result.out
        }

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.many = fixture.path("many.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Song", files.many])), fixture.lastError)
            python("import sys, mutagen.id3 as m\n"
                   + "t = m.ID3(sys.argv[1])\n"
                   + "for i in range(600):\n"
                   + "    t.add(m.TXXX(encoding=3, desc='NOTE%03d' % i, text=['value %d' % i]))\n"
                   + "t.save(sys.argv[1], v2_version=4)\n", [files.many])
            files.v1 = fixture.path("trailing.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Leading title", "-metadata", "artist=Singer",
                                               files.v1])), fixture.lastError)
            // A 128-byte ID3v1.1 tag behind the audio, its title unlike the leading one.
            python("import sys\n"
                   + "def f(s, n): return s.encode('latin-1').ljust(n, b'\\0')\n"
                   + "tag = b'TAG' + f('Trailing title', 30) + f('Singer', 30) + f('', 30) + f('', 4)"
                   + " + f('', 28) + b'\\0\\x01' + b'\\xff'\n"
                   + "open(sys.argv[1], 'ab').write(tag)\n", [files.v1])
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            doc = null
        }

        function openPanel(path) {
            doc = fixture.makeDocument(false)
            panel = rawMaker.createObject(host, { document: doc, width: 760, height: 520 })
            verify(panel)
            if (path === "")
                return
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
        }

        function rawText() {
            const text = findChild(panel, "rawMetadataText")
            verify(text)
            return text.text
        }

        function section(text, heading) {
            const start = text.indexOf("\n" + heading + "\n")
            verify(start >= 0, heading)
            const rest = text.slice(start + heading.length + 2)
            const end = rest.indexOf("\n\n")
            return (end >= 0 ? rest.slice(0, end) : rest).split("\n")
        }

        function test_boundedLists() {
            const txxx = python("import sys, mutagen.id3 as m\nprint(len(m.ID3(sys.argv[1]).getall('TXXX')))\n",
                                [files.many])
            compare(Number(txxx), 600)
            openPanel(files.many)
            const text = rawText()
            const custom = section(text, "Custom text values")
            compare(custom.length, 512)
            compare(custom[0], "NOTE000: value 0")
            compare(custom[511], "NOTE511: value 511")
            // Each frame is a line, with its value indented below it.
            const frames = section(text, "Raw items / frames").filter(line => !line.startsWith("  "))
            compare(frames.length, 512)
            verify(text.indexOf("NOTE512") < 0)
        }

        function test_trailingId3v1() {
            openPanel(files.v1)
            const text = rawText()
            verify(/\nTrailing ID3v1\.1 · Latin-1 interpretation · 128 bytes\n/.test(text), text)
            verify(text.indexOf("title: \"Trailing title\" · differs from leading tag\n") >= 0, text)
            verify(text.indexOf("artist: \"Singer\"\n") >= 0, text)
            verify(text.indexOf("Trailing ID3v1 remains unchanged during ordinary metadata writes.") >= 0)
        }

        // The page shows the file as read, whatever the draft holds.
        function test_draftNeverShows() {
            openPanel(files.v1)
            const before = rawText()
            verify(doc.setField("title", "Draft title"))
            compare(rawText(), before)
            verify(before.indexOf("Draft title") < 0)
        }

        // A tag that must be converted first: its version and flags, then
        // each frame under its original id.
        function test_legacyTag() {
            const bare = fixture.path("bare.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", bare]), fixture.lastError)
            const legacy = fixture.path("legacy.mp3")
            verify(fixture.spliceId3(legacy, 2, { TT2: "Old title", TP1: "Old artist" }, bare), fixture.lastError)
            openPanel(legacy)
            verify(doc.legacyConversionRequired)
            const lines = rawText().split("\n")
            compare(lines[0], "Original ID3v2.2 · header flags " + doc.originalMetadata.sourceFlags)
            compare(lines[1], "Values and frame sizes below are decoded projections. Original physical bytes "
                    + "remain preserved until an explicit conversion is saved.")
            const frames = section(rawText(), "Raw items / frames").filter(line => !line.startsWith("  "))
            verify(frames.some(line => line.startsWith("TT2 → ")), JSON.stringify(frames))
            verify(frames.some(line => line.startsWith("TP1 → ")), JSON.stringify(frames))
        }

        function test_nothingLoaded() {
            openPanel("")
            compare(rawText(), "Open a file to inspect its metadata.")
        }

        function test_noteWraps() {
            openPanel(files.v1)
            panel.width = 420
            waitForItemPolished(panel)
            verify(!findChild(panel, "rawMetadataNote").truncated)
        }
    }
}
