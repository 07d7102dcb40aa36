import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import LyroTonewright
import LyroPanelTest

// The transport card over the real document and audio editor, playing on
// the null PulseAudio sink.
TestHost {
    id: host

    Component {
        id: windowComponent
        Window {
            id: win
            property var documentObject
            property var editorObject
            property int cardWidth: 1000
            property alias panel: panelItem
            width: 1000
            height: 260
            visible: true
            color: Theme.window
            PlaybackPanel {
                id: panelItem
                width: win.cardWidth
                document: win.documentObject
                editor: win.editorObject
                fixedFont: "Monospace"
            }
        }
    }

    TestCase {
        id: testCase
        name: "PlaybackPanel"
        when: windowShown

        property var win: null
        property string untaggedPath: ""
        property string sinePath: ""

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]/)
        }

        function cleanup() {
            if (win) win.destroy()
            win = null
            wait(0)
            fixture.dropEditors()
            fixture.dropDocuments()
        }

        function untagged() {
            if (untaggedPath === "") {
                const path = fixture.path("untagged.flac")
                verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-map_metadata", "-1",
                                       "-c:a", "flac", path]), fixture.lastError)
                untaggedPath = path
            }
            return untaggedPath
        }

        function sine() {
            if (sinePath === "") {
                const path = fixture.path("sine.mp3")
                // Long enough that a loaded machine does not reach its end
                // while the spectrum is looked at.
                verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=frequency=1000:duration=60", "-c:a", "libmp3lame",
                                       path]), fixture.lastError)
                sinePath = path
            }
            return sinePath
        }

        function show(path) {
            const doc = fixture.makeDocument(false)
            const editor = fixture.makeEditor(doc)
            if (path) {
                doc.requestOpen(fixture.url(path))
                tryVerify(() => doc.loaded && !doc.busy, 20000, doc.status)
            }
            win = windowComponent.createObject(null, { documentObject: doc, editorObject: editor })
            verify(win)
            tryVerify(() => win.active || win.visibility !== Window.Hidden, 5000)
            waitForRendering(win.contentItem)
            const p = win.panel
            return { doc: doc, editor: editor, panel: p,
                     jog: findChild(p, "jogSlider"), length: findChild(p, "audioLength"),
                     clock: findChild(p, "playbackClock"), meter: findChild(p, "spectrumMeter"),
                     volume: findChild(p, "volumeSlider"), transport: findChild(p, "transportButton"),
                     stop: findChild(p, "stopButton"), title: findChild(p, "playbackTitle"),
                     artist: findChild(p, "playbackArtist"), state: findChild(p, "playbackState"),
                     time: findChild(p, "playbackClockTime") }
        }

        function test_timeLabel_data() {
            return [
                { tag: "unknown", ms: -1, text: "--:--" },
                { tag: "zero", ms: 0, text: "0:00" },
                { tag: "seconds", ms: 7000, text: "0:07" },
                { tag: "just under a minute", ms: 59999, text: "0:59" },
                { tag: "ten minutes", ms: 600000, text: "10:00" },
                { tag: "an hour", ms: 3600000, text: "1:00:00" },
                { tag: "hours minutes seconds", ms: 3723000, text: "1:02:03" },
            ]
        }

        function test_timeLabel(data) {
            const t = show()
            compare(t.panel.timeLabel(data.ms), data.text)
        }

        function test_nothingLoaded() {
            const t = show()
            compare(t.title.text, "Open a track to begin")
            compare(t.artist.text, "Audio metadata and audio preparation")
            compare(t.length.text, "--:--")
            verify(!t.jog.enabled)
            verify(!t.transport.enabled && !t.stop.enabled)
            tryCompare(t.state, "text", "No track", 5000)
        }

        function test_untaggedShowsFileName() {
            const t = show(untagged())
            compare(t.title.text, "untagged.flac")
            compare(t.artist.text, "Unknown artist")
            compare(t.length.text, "0:20")
        }

        function test_widths_data() {
            return [
                { tag: "849", width: 849, clock: false, volume: 86, meter: false },
                { tag: "850", width: 850, clock: true, volume: 145, meter: false },
                { tag: "899", width: 899, clock: true, volume: 145, meter: false },
                { tag: "900", width: 900, clock: true, volume: 145, meter: true },
                { tag: "spectrum off", width: 1000, clock: true, volume: 145, meter: false, key: "showSpectrum", value: false },
                { tag: "reduced motion", width: 1000, clock: true, volume: 145, meter: false, key: "reducedMotion", value: true },
            ]
        }

        function test_widths(data) {
            const t = show(untagged())
            if (data.key) t.doc.setSetting(data.key, data.value)
            win.cardWidth = data.width
            waitForRendering(win.contentItem)
            tryCompare(t.clock, "visible", data.clock, 20000)
            // What the panel asks of its row; the width the row then gives
            // arrives with a polish that a loaded machine has been seen to
            // hold back past any wait (the suite passes alone).
            tryVerify(() => t.volume.Layout.preferredWidth === data.volume
                            && t.volume.Layout.maximumWidth === data.volume, 20000,
                      "volume " + t.volume.Layout.preferredWidth + " panel " + t.panel.width + " wide " + t.panel.wide)
            tryCompare(t.meter, "visible", data.meter, 20000)
        }

        function test_jogDragSeeksOnceAtRelease() {
            const t = show(untagged())
            tryVerify(() => t.jog.enabled, 10000)
            const y = t.jog.height / 2
            const left = t.jog.leftPadding + t.jog.handle.width / 2
            const span = t.jog.availableWidth - t.jog.handle.width
            mousePress(t.jog, left, y)
            verify(t.jog.dragging)
            mouseMove(t.jog, left + span * 0.25, y)
            mouseMove(t.jog, left + span * 0.5, y)
            // The player does not follow the handle until the release.
            compare(t.doc.position, 0)
            mouseRelease(t.jog, left + span * 0.5, y)
            verify(!t.jog.dragging)
            tryVerify(() => Math.abs(t.doc.position - 10000) <= 1000, 5000, "position " + t.doc.position)
        }

        function test_jogDragAcrossAnOpenDoesNotSeek() {
            const t = show(untagged())
            tryVerify(() => t.jog.enabled, 10000)
            const y = t.jog.height / 2
            const left = t.jog.leftPadding + t.jog.handle.width / 2
            const span = t.jog.availableWidth - t.jog.handle.width
            mousePress(t.jog, left, y)
            mouseMove(t.jog, left + span * 0.5, y)
            t.doc.requestOpen(fixture.url(sine()))
            tryVerify(() => t.doc.fileName === "sine.mp3" && !t.doc.busy, 20000, t.doc.status)
            verify(!t.jog.dragging)
            mouseRelease(t.jog, left + span * 0.5, y)
            compare(t.doc.position, 0)
        }

        function test_transportAndKeyboardSeek() {
            const t = show(untagged())
            tryVerify(() => t.transport.enabled, 10000)
            mouseClick(t.transport)
            tryVerify(() => t.doc.playing, 10000, t.doc.playbackError)
            tryCompare(t.transport, "description", "Pause", 5000)
            tryCompare(t.state, "text", "● Playing", 5000)
            mouseClick(t.transport)
            tryVerify(() => t.doc.paused, 10000)
            tryCompare(t.state, "text", "● Paused", 5000)
            // The player may still report a later position just after the
            // pause; the key steps from a position the test has set.
            t.doc.seek(5000)
            tryVerify(() => Math.abs(t.doc.position - 5000) <= 1 && Math.abs(t.jog.value - 5000) <= 1, 5000,
                      "position " + t.doc.position + " jog " + t.jog.value)
            t.jog.forceActiveFocus()
            keyClick(Qt.Key_Right)
            tryVerify(() => Math.abs(t.doc.position - 6000) <= 1, 5000, "5000 -> " + t.doc.position)
            mouseClick(t.stop)
            tryVerify(() => !t.doc.playing && !t.doc.paused, 10000)
            tryCompare(t.state, "text", "● Stopped", 5000)
            tryCompare(t.time, "text", "0:00")
        }

        // The lit segments of each column, read from the meter's segments.
        function litCounts(meter) {
            const row = meter.children[0]
            const counts = []
            for (let c = 0; c < row.children.length; ++c) {
                const column = row.children[c]
                if (column.level === undefined) continue
                let lit = 0
                for (let k = 0; k < column.children.length; ++k) {
                    const segment = column.children[k]
                    if (segment.objectName === "spectrumSegment" && segment.opacity > 0.5) ++lit
                }
                counts.push(lit)
            }
            return counts
        }

        // The lit segments per column as drawn: the meter's crop of the
        // window's image, one sample at the middle of every segment.
        function drawnCounts(meter, name) {
            waitForRendering(win.contentItem)
            verify(fixture.saveItemShot(meter, name))
            const image = grabImage(win.contentItem)
            const at = meter.mapToItem(win.contentItem, 0, 0)
            const columnWidth = (meter.width - 69) / 24
            const counts = []
            for (let c = 0; c < 24; ++c) {
                let lit = 0
                const x = Math.round(at.x + c * (columnWidth + 3) + columnWidth / 2)
                for (let k = 0; k < 12; ++k) {
                    const y = Math.round(at.y + meter.height - (12 - k) * 5 + 3)
                    if (image.pixel(x, y).g > 0.5) ++lit
                }
                counts.push(lit)
            }
            return counts
        }

        function onlyColumn12(counts) {
            if (counts.length !== 24 || counts[12] < 7) return false
            for (let c = 0; c < 24; ++c) if (c !== 12 && counts[c] !== 0) return false
            return true
        }

        function test_spectrumFollowsPlayback() {
            const t = show(sine())
            compare(t.meter.width, 168)
            compare(t.meter.height, 60)
            tryVerify(() => t.transport.enabled, 10000)
            mouseClick(t.transport)
            tryVerify(() => t.doc.playing, 10000, t.doc.playbackError)
            tryVerify(() => onlyColumn12(litCounts(t.meter)), 30000, JSON.stringify(litCounts(t.meter)))
            // The drawn meter agrees (the last grab, the one that met the
            // condition, is the one saved).
            tryVerify(() => onlyColumn12(drawnCounts(t.meter, "spectrum-playing.png")), 10000,
                      JSON.stringify(drawnCounts(t.meter, "spectrum-playing.png")))
            mouseClick(t.transport)
            tryVerify(() => t.doc.paused, 10000)
            // Paused, every segment is dim whatever the bands hold.
            compare(JSON.stringify(drawnCounts(t.meter, "spectrum-paused.png")),
                    JSON.stringify(new Array(24).fill(0)))
        }

        function test_volume() {
            const t = show(untagged())
            const y = t.volume.height / 2
            const left = t.volume.leftPadding + t.volume.handle.width / 2
            const span = t.volume.availableWidth - t.volume.handle.width
            mouseClick(t.volume, left + span * 0.25, y)
            tryVerify(() => Math.abs(t.doc.volume - 0.25) < 0.01, 5000, "volume " + t.doc.volume)
            compare(t.volume.Accessible.description, "25%")
            compare(t.volume.ToolTip.text, "25%")
        }
    }
}
