import QtQuick
import QtTest
import LyroPanelTest

// The fixture the panel suites stand on, judged from outside: the files its
// builders make read back through ffprobe and mutagen, and opened URLs are
// recorded instead of opened.
TestHost {
    id: host

    TestCase {
        name: "PanelFixture"
        when: windowShown

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            fixture.dropDocuments()
            fixture.clearOpenedUrls()
        }

        function test_spliceId3_data() {
            return [
                { tag: "v2.2", version: 2, title: "TIT2", artist: "TPE1" },
                { tag: "v2.3", version: 3, title: "TIT2", artist: "TPE1" },
            ]
        }

        // mutagen reads the spliced tag; ffprobe still finds MP3 audio after it.
        function test_spliceId3(row) {
            const bare = fixture.path("splice-bare.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", bare]), fixture.lastError)
            const target = fixture.path("splice-" + row.version + ".mp3")
            const frames = row.version === 2 ? { TT2: "Old title", TP1: "Old artist" }
                                             : { TIT2: "Old title", TPE1: "Old artist" }
            verify(fixture.spliceId3(target, row.version, frames, bare))
            const tags = fixture.mutagen(target)
            compare(tags[row.title], ["Old title"], JSON.stringify(tags) + fixture.lastError)
            compare(tags[row.artist], ["Old artist"])
            compare(fixture.ffprobe(target).format_name, "mp3")
        }

        function test_dsdBuilders() {
            const dff = fixture.path("fixture.dff")
            verify(fixture.writeDff(dff, "Native title", "Native artist"))
            compare(fixture.ffprobe(dff).format_name, "iff")
            const dsf = fixture.path("fixture.dsf")
            verify(fixture.writeDsf(dsf))
            compare(fixture.ffprobe(dsf).format_name, "dsf")
        }

        function test_documentsOpenFixtureFiles() {
            const doc = fixture.makeDocument(false)
            const dff = fixture.path("open.dff")
            verify(fixture.writeDff(dff, "Native title", "Native artist"))
            doc.requestOpen(fixture.url(dff))
            tryVerify(() => doc.filePath === dff && !doc.busy, 20000, doc.status)
            compare(doc.formatLabel, "DFF")
        }

        // A persisting document writes into the run's private store only.
        function test_persistingDocumentsShareThePrivateStore() {
            const first = fixture.makeDocument(true)
            first.setSetting("fontAdjustment", 7)
            const store = fixture.path("config/Lyro Tests/Panels.conf")
            const text = fixture.run("/usr/bin/cat", [store])
            compare(text.exitCode, 0, text.err)
            verify(text.out.indexOf("fontAdjustment=7") >= 0, text.out)
            compare(fixture.makeDocument(true).settings.fontAdjustment, 7)
            compare(fixture.makeDocument(false).settings.fontAdjustment, 4)
        }

        function test_openedUrlsAreRecorded() {
            verify(Qt.openUrlExternally("https://example.com/help"))
            verify(Qt.openUrlExternally(fixture.url(fixture.path(""))))
            compare(fixture.openedUrls.map(String), ["https://example.com/help", String(fixture.url(fixture.path("")))])
        }

        function test_shotPathFollowsTheEnvironment() {
            const shot = fixture.shotPath("name.png")
            verify(shot === "" || shot.endsWith("/name.png"), shot)
        }
    }
}
