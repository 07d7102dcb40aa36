import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The artwork page over the real document: an empty file, a PNG added with
// keys and written (judged by mutagen), type and description editing, MP4's
// limits, sizes, a preserved v2.2 picture and extraction.
TestHost {
    id: host

    Component { id: panelMaker; ArtworkPanel {} }

    TestCase {
        id: test
        name: "ArtworkPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        // Builds the files the other tools do not: a v2.2 tag with one PIC
        // frame before MP3 audio, a PNG of an exact size, and the APIC
        // reader that judges a write.
        readonly property string builder: "import sys, struct, zlib\n"
            + "def chunk(kind, data):\n"
            + "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
            + "def png(extra):\n"
            + "    head = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 1, 8, 2, 0, 0, 0))\n"
            + "    body = chunk(b'IDAT', zlib.compress(b'\\x00\\xff\\x00\\x00\\x00\\xff\\x00'))\n"
            + "    return head + (chunk(b'tEXt', b'c\\x00' + b'x' * extra) if extra >= 0 else b'') + body + chunk(b'IEND', b'')\n"
            + "mode = sys.argv[1]\n"
            + "if mode == 'sized':\n"
            + "    base = len(png(-1))\n"
            + "    open(sys.argv[2], 'wb').write(png(int(sys.argv[3]) - base - 14))\n"
            + "elif mode == 'pic22':\n"
            + "    data = open(sys.argv[3], 'rb').read()\n"
            + "    body = b'\\x00PNG\\x03\\x00' + data\n"
            + "    frame = b'PIC' + len(body).to_bytes(3, 'big') + body\n"
            + "    size = len(frame)\n"
            + "    safe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])\n"
            + "    audio = open(sys.argv[4], 'rb').read()\n"
            + "    open(sys.argv[2], 'wb').write(b'ID3\\x02\\x00\\x00' + safe + frame + audio)\n"
            + "elif mode == 'apic':\n"
            + "    from mutagen.id3 import ID3\n"
            + "    frames = ID3(sys.argv[2]).getall('APIC')\n"
            + "    data = open(sys.argv[3], 'rb').read()\n"
            + "    print(len(frames), int(frames[0].type) if frames else -1, frames[0].data == data if frames else False)\n"

        function initTestCase() {
            files.mp3 = fixture.path("plain.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-metadata", "title=Song", files.mp3]), fixture.lastError)
            files.bare = fixture.path("bare.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", files.bare]), fixture.lastError)
            files.m4a = fixture.path("plain.m4a")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", files.m4a]), fixture.lastError)
            files.png = fixture.path("red.png")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1", files.png]),
                   fixture.lastError)
            files.sized = fixture.path("sized.png")
            python(["sized", files.sized, "1500"])
            files.pic22 = fixture.path("pic22.mp3")
            python(["pic22", files.pic22, files.png, files.bare])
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

        function python(args) {
            const result = fixture.run("/usr/bin/python3", ["-c", builder].concat(args))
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

        function start(caseName, source, width, height) {
            const path = fixture.path(caseName + "." + source.split(".").pop())
            copyFile(source, path)
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: width || 800, height: height || 640 })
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

        function idle() {
            tryVerify(() => !doc.busy, 20000, doc.status)
        }

        function addPicture(file) {
            panel.importIndex = -1
            panel.importDialog.selectedFile = fixture.url(file)
            panel.importDialog.open()
            panel.importDialog.accept()
            const before = panel.pictures.length
            tryVerify(() => !doc.busy && panel.pictures.length === before + 1, 20000, doc.status + " " + doc.error)
        }

        function test_empty() {
            start("empty", files.mp3)
            compare(panel.pictures.length, 0)
            compare(named("artworkPreviewStatus").text, "No embedded artwork")
            verify(named("addArtworkButton").enabled)
            for (const name of ["replaceArtworkButton", "extractArtworkButton", "removeArtworkButton", "artworkType",
                                "artworkDescription"])
                verify(!named(name).enabled, name)
        }

        function test_addWithKeysAndWrite() {
            const path = start("artwork", files.mp3, 700, 420)
            keep(path, "artwork-original.mp3")
            keep(files.png, "artwork-source.png")
            // The file is chosen before the dialog opens: the dialog only
            // hands back a choice made while it was closed.
            panel.importDialog.selectedFile = fixture.url(files.png)
            const add = named("addArtworkButton")
            add.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            tryVerify(() => panel.importDialog.visible)
            verify(panel.modalOpen)
            compare(panel.importDialog.title, "Add Artwork")
            panel.importDialog.accept()
            tryVerify(() => !doc.busy && panel.pictures.length === 1, 20000, doc.status + " " + doc.error)
            verify(!panel.modalOpen)
            compare(named("artworkEntryTitle0").text, "1 · Front cover")
            const preview = named("artworkPreview")
            tryCompare(preview, "status", Image.Ready, 10000)
            verify(!named("artworkPreviewStatus").visible)
            // The 64 by 32 picture keeps its 2:1 shape.
            tryVerify(() => preview.paintedHeight > 0)
            fuzzyCompare(preview.paintedWidth / preview.paintedHeight, 2, 0.05)
            const shot = fixture.shotPath("artwork-page-700x420.png")
            if (shot !== "") {
                waitForRendering(panel)
                grabImage(panel).save(shot)
            }
            verify(named("artworkHeading").text.endsWith(" · Modified"))

            let asked = false
            const ask = () => { asked = true }
            doc.writeConfirmationRequested.connect(ask)
            doc.requestWriteMetadata()
            doc.writeConfirmationRequested.disconnect(ask)
            if (asked)
                doc.confirmWriteMetadata()
            idle()
            verify(doc.status.startsWith("Metadata written"), doc.status + " " + doc.error)
            keep(path, "artwork-written.mp3")
            compare(python(["apic", path, files.png]), "1 3 True")
        }

        function test_typeAndDescription() {
            start("type", files.mp3)
            addPicture(files.png)
            const box = named("artworkType")
            compare(box.currentIndex, 3)
            box.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Down)
            tryCompare(doc.artwork[0], "type", 4)
            compare(named("artworkEntryTitle0").text, "1 · Back cover")
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            compare(doc.artwork[0].type, 2)
            const field = named("artworkDescription")
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(doc.artwork[0].description, "ab")
            compare(doc.artwork[0].type, 2)
            named("removeArtworkButton").clicked()
            compare(panel.pictures.length, 0)
            compare(field.text, "")
            compare(box.currentIndex, 3)
        }

        function test_removingTheLastSelectsThePrevious() {
            start("remove", files.mp3)
            addPicture(files.png)
            addPicture(files.sized)
            mouseClick(named("artworkEntryTitle1"))
            compare(panel.selectedIndex, 1)
            named("removeArtworkButton").clicked()
            compare(panel.pictures.length, 1)
            compare(panel.selectedIndex, 0)
            compare(panel.selected.size, panel.pictures[0].size)
        }

        function test_mp4() {
            start("mp4", files.m4a)
            addPicture(files.png)
            compare(named("artworkEntryTitle0").text, "1 · Other")
            verify(!named("artworkType").enabled)
            verify(named("artworkDescription").readOnly)
            compare(named("artworkFormatNote").text,
                    "MP4 artwork stores image bytes without ID3 picture types or descriptions.")
        }

        function test_sizeInKibibytes() {
            start("sized", files.mp3)
            addPicture(files.sized)
            compare(panel.pictures[0].size, 1500)
            compare(named("artworkEntrySize0").text, "2 KiB")
        }

        function test_preservedPicture() {
            start("preserved", files.pic22)
            compare(panel.pictures.length, 1)
            verify(panel.pictures[0].readOnly)
            compare(named("artworkEntrySize0").text, "1 KiB · Preserved")
            compare(named("artworkPreviewStatus").text, "Preview unavailable.")
            verify(named("extractArtworkButton").enabled)
            for (const name of ["replaceArtworkButton", "removeArtworkButton", "artworkType", "artworkDescription"])
                verify(!named(name).enabled, name)
            const out = fixture.path("preserved-out.png")
            panel.extractDialog.selectedFile = fixture.url(out)
            panel.extractDialog.open()
            panel.extractDialog.accept()
            idle()
            compare(fixture.run("/usr/bin/cmp", [files.png, out]).exitCode, 0, doc.status + " " + doc.error)
        }

        function test_extract() {
            start("extract", files.mp3)
            addPicture(files.png)
            compare(panel.selected.mime, "image/png")
            const out = fixture.path("extracted.png")
            panel.extractDialog.selectedFile = fixture.url(out)
            panel.extractDialog.open()
            panel.extractDialog.accept()
            idle()
            compare(fixture.run("/usr/bin/cmp", [files.png, out]).exitCode, 0, doc.status + " " + doc.error)
            // An existing file stays as it was.
            const existing = fixture.path("existing.png")
            copyFile(files.sized, existing)
            panel.extractDialog.selectedFile = fixture.url(existing)
            panel.extractDialog.open()
            panel.extractDialog.accept()
            idle()
            compare(fixture.run("/usr/bin/cmp", [files.sized, existing]).exitCode, 0)
            const said = doc.status + " " + doc.error
            verify(said.indexOf("Cannot publish artwork without overwriting an existing file.") >= 0
                   || said.indexOf("Choose a new artwork filename in an existing folder.") >= 0, said)
        }
    }
}
