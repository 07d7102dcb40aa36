import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The inspector rail over the real document, judged against ffprobe: the
// rows of an MP3, an M4A, a WAV and a DSF, the warning without ffprobe, the
// folder button and the rail's screenshot.
TestHost {
    id: host

    Component { id: inspectorMaker; InspectorPanel {} }

    TestCase {
        id: test
        name: "Inspector"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})
        property string savedPath: ""

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1.5"]
            files.mp3 = fixture.path("stereo.mp3")
            verify(fixture.ffmpeg(tone.concat(["-ac", "2", "-ar", "44100", "-b:a", "128k", files.mp3])),
                   fixture.lastError)
            files.m4a = fixture.path("tune.m4a")
            verify(fixture.ffmpeg(tone.concat(["-c:a", "aac", files.m4a])), fixture.lastError)
            files.wav = fixture.path("tone.wav")
            verify(fixture.ffmpeg(tone.concat(["-ar", "48000", "-c:a", "pcm_s16le", files.wav])), fixture.lastError)
            files.dsf = fixture.path("tone.dsf")
            verify(fixture.writeDsf(files.dsf), fixture.lastError)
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
            if (savedPath !== "") {
                fixture.setEnvironment("PATH", savedPath)
                savedPath = ""
            }
            fixture.clearOpenedUrls()
        }

        function openPanel(path, width, height) {
            doc = fixture.makeDocument(false)
            panel = inspectorMaker.createObject(host, { document: doc, width: width || 310, height: height || 700 })
            verify(panel)
            if (path === "")
                return
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        // The labels and values the rail shows, in order.
        function shownRows() {
            return panel.rows.map(row => row.label + "=" + row.value)
        }

        function value(label) {
            return named("inspectorValue" + label.replace(/ /g, "")).text
        }

        // ffprobe's duration of the audio stream (or the container) in the
        // rail's form.
        function probedDuration(path) {
            const out = fixture.run("/usr/bin/ffprobe", ["-v", "error", "-select_streams", "a", "-show_entries",
                                                         "stream=duration:format=duration", "-of", "json", path])
            compare(out.exitCode, 0, out.err)
            const probe = JSON.parse(out.out)
            let seconds = Number(probe.streams[0].duration)
            if (!(seconds > 0))
                seconds = Number(probe.format.duration)
            return (Math.round(seconds * 1000) / 1000).toFixed(3) + " s"
        }

        function test_stereoMp3() {
            openPanel(files.mp3)
            compare(value("Codec"), "MP3")
            compare(value("Sample rate"), "44.1 kHz")
            compare(value("Channels"), "2 · stereo")
            compare(value("Bitrate"), "128 kbps")
            compare(value("Compression"), "Lossy")
            compare(value("Duration"), probedDuration(files.mp3))
            compare(value("File size"), doc.sizeDescription)
            compare(value("Metadata"), doc.tagVersionLabel)
            compare(panel.rows.map(row => row.label),
                    ["Codec", "Sample rate", "Channels", "Bitrate", "Duration", "Compression", "File size", "Metadata"])
            compare(panel.rows[3].tip, doc.technical.bitrateSource)
            compare(named("inspectorPath").text, files.mp3)
            verify(!named("inspectorWarning").visible)
        }

        function test_otherFormats_data() {
            return [
                { tag: "m4a", file: "m4a", rows: { "Codec": "AAC · LC", "Compression": "Lossy" } },
                { tag: "wav", file: "wav", rows: { "Sample rate": "48 kHz", "Bit depth": "16 bit",
                                                   "Compression": "Uncompressed" } },
                { tag: "dsf", file: "dsf", rows: { "DSD rate": "2.8224 MHz", "Bit depth": "1 bit" }, noRow: "Sample rate" },
            ]
        }

        function test_otherFormats(row) {
            openPanel(files[row.file])
            for (const label in row.rows)
                compare(value(label), row.rows[label], label + ": " + JSON.stringify(shownRows()))
            compare(value("Duration"), probedDuration(files[row.file]))
            if (row.noRow)
                verify(panel.rows.every(shown => shown.label !== row.noRow), JSON.stringify(shownRows()))
        }

        // Without ffprobe an MP3 still opens; the rail keeps the rows that do
        // not need it and says why the rest are missing.
        function test_withoutFfprobe() {
            const empty = fixture.path("no-tools")
            compare(fixture.run("/usr/bin/mkdir", ["-p", empty]).exitCode, 0)
            savedPath = fixture.setEnvironment("PATH", empty)
            openPanel(files.mp3)
            const warning = named("inspectorWarning")
            verify(warning.visible)
            compare(warning.text, "FFprobe is needed to inspect technical audio properties.")
            compare(panel.rows.map(row => row.label), ["File size", "Metadata"])
            compare(value("File size"), doc.sizeDescription)
            verify(doc.sizeDescription !== "")
            const open = named("inspectorOpenFolder")
            verify(open.enabled)
            mouseClick(open)
            compare(fixture.openedUrls.map(String), [String(fixture.url(fixture.path("")).toString().replace(/\/$/, ""))])
        }

        function test_nothingLoaded() {
            openPanel("")
            compare(panel.rows.length, 0)
            verify(!named("inspectorOpenFolder").enabled)
            compare(named("inspectorPath").text, "")
            compare(named("inspectorPath").placeholderText, "Open a file to inspect it")
            verify(!named("inspectorWarning").visible)
        }

        function test_screenshot() {
            openPanel(files.mp3, 310, 700)
            waitForItemPolished(panel.contentItem)
            for (const label of ["Codec", "Sample rate", "Channels", "Bitrate", "Duration", "Compression",
                                 "File size", "Metadata"])
            {
                verify(!named("inspectorValue" + label.replace(/ /g, "")).truncated, label)
                const name = named("inspectorLabel" + label.replace(/ /g, ""))
                verify(name.implicitWidth <= name.width, label + " fits its column")
            }
            verify(panel.implicitHeight <= 700)
            const shot = fixture.shotPath("inspector-310x700.png")
            if (shot !== "") {
                waitForRendering(panel)
                grabImage(panel).save(shot)
                compare(fixture.run("/usr/bin/test", ["-s", shot]).exitCode, 0, shot)
            }
        }
    }
}
