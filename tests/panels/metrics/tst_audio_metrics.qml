import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The selection analysis over the real audio editor: a 6 s stereo 1 kHz tone
// that sounds from 2 to 4 s (left at 0.5, right at 0.25 full scale), judged
// against ffmpeg's astats reading of the same range.
TestHost {
    id: host

    Component {
        id: windowComponent
        Window {
            id: win
            property var editorObject
            property string key: "first"
            property bool owned: false
            property alias metrics: metricsItem
            width: 600
            height: 1100
            visible: true
            color: Theme.window
            AudioMetrics {
                id: metricsItem
                width: 600
                editor: win.editorObject
                busy: win.owned
                sourceKey: win.key
                channelCount: 2
            }
        }
    }

    TestCase {
        id: testCase
        name: "AudioMetrics"
        when: windowShown

        property string tonePath: ""
        property var win: null
        property var astats: null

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

        function tone() {
            if (tonePath === "") {
                const path = fixture.path("tone.flac")
                verify(fixture.ffmpeg(["-f", "lavfi", "-i",
                    "aevalsrc='0.5*sin(2*PI*1000*t)*between(t,2,4)|0.25*sin(2*PI*1000*t)*between(t,2,4)':s=48000:d=6",
                    "-c:a", "flac", path]), fixture.lastError)
                tonePath = path
            }
            return tonePath
        }

        // ffmpeg's per-channel peak and RMS levels (dB, two decimals) of 2-4 s.
        function astatsLevels() {
            if (astats) return astats
            const run = fixture.run("/usr/bin/ffmpeg", ["-hide_banner", "-nostats", "-i", tone(), "-af",
                                               "atrim=2:4,astats", "-f", "null", "-"])
            compare(run.exitCode, 0, run.err)
            const found = []
            let channel = -1
            for (const line of run.err.split("\n")) {
                if (line.indexOf("Overall") >= 0) channel = -1
                let m = /Channel: (\d+)/.exec(line)
                if (m) { channel = Number(m[1]); found[channel - 1] = {}; continue }
                m = /(Peak|RMS) level dB: (-?[\d.]+|-inf)/.exec(line)
                if (m && channel > 0) found[channel - 1][m[1]] = Number(m[2]).toFixed(2)
            }
            compare(found.length, 2, run.err)
            astats = found
            return found
        }

        function openTone(prepare) {
            const doc = fixture.makeDocument(false)
            const editor = fixture.makeEditor(doc)
            doc.requestOpen(fixture.url(tone()))
            tryVerify(() => doc.loaded && !doc.busy, 20000, doc.status)
            if (prepare !== false) {
                editor.prepare()
                tryVerify(() => editor.ready && !editor.busy, 20000, editor.status)
            }
            win = windowComponent.createObject(null, { editorObject: editor })
            verify(win)
            tryVerify(() => win.active || win.visibility !== Window.Hidden, 5000)
            const m = win.metrics
            mouseClick(findChild(m, "metricsToggle"))
            compare(m.expanded, true)
            waitForRendering(win.contentItem)
            return { doc: doc, editor: editor, metrics: m,
                     analyze: findChild(m, "analyzeSelectionButton"),
                     state: findChild(m, "metricsState"),
                     scope: findChild(m, "metricsProcessingScope"),
                     channel: findChild(m, "metricsChannelChoice"),
                     calibration: findChild(m, "pressureCalibration"),
                     views: findChild(m, "frequencyViews"),
                     mode: findChild(m, "frequencyViewMode"),
                     plot: findChild(m, "selectionFrequencyPlot") }
        }

        function analyze(t, start, end) {
            t.editor.select(start, end)
            tryVerify(() => t.analyze.enabled)
            mouseClick(t.analyze)
            tryVerify(() => !t.editor.busy && !t.editor.metricsStale && t.editor.metrics.channels !== undefined,
                      30000, t.editor.status)
            waitForRendering(win.contentItem)
        }

        // The texts of the channel lines shown, in order.
        function channelLines(t) {
            const lines = []
            const column = t.metrics
            for (let i = 0; i < column.children.length; ++i) {
                const child = column.children[i]
                if (child.objectName === "channelMetrics" && child.visible) lines.push(child.text)
            }
            return lines
        }

        function textsOf(item, found) {
            found = found || []
            if (item.text !== undefined && item.visible) found.push(String(item.text))
            for (let i = 0; i < item.children.length; ++i) textsOf(item.children[i], found)
            return found
        }

        function shows(item, text) {
            return textsOf(item).some(s => s.indexOf(text) >= 0)
        }

        // The window's image and where the plot sits in it; the plot's own
        // crop is saved as `name`.
        function grabPlot(t, name) {
            waitForRendering(win.contentItem)
            verify(fixture.saveItemShot(t.plot, name))
            const at = t.plot.mapToItem(win.contentItem, 0, 0)
            return { image: grabImage(win.contentItem), x: Math.round(at.x), y: Math.round(at.y) }
        }

        function isAccent(image, x, y) {
            const c = image.pixel(x, y)
            return Math.abs(c.g * 255 - 0xE7) < 40 && Math.abs(c.r * 255 - 0x6F) < 40 && Math.abs(c.b * 255 - 0xBC) < 40
        }

        function test_analyzeNeedsSelectionAndReadyIdleEditor() {
            const t = openTone(false)
            t.editor.select(2000, 4000)
            verify(!t.analyze.enabled, "analysis offered on an editor that is not ready")
            mouseClick(t.analyze)
            compare(Object.keys(t.editor.metrics).length, 0)
            t.editor.prepare()
            tryVerify(() => t.editor.ready && !t.editor.busy, 20000, t.editor.status)
            t.editor.select(0, 0)
            verify(!t.analyze.enabled, "analysis offered without a selection")
            compare(t.state.text, "Select a range and analyze it.")
            t.editor.select(2000, 4000)
            verify(t.analyze.enabled)
            win.owned = true
            verify(!t.analyze.enabled && !t.scope.enabled && !t.channel.enabled, "controls live while busy")
            mouseClick(t.analyze)
            compare(Object.keys(t.editor.metrics).length, 0)
            compare(t.editor.selectionStart, 2000)
            compare(t.editor.selectionEnd, 4000)
            win.owned = false
            verify(t.analyze.enabled)
        }

        function test_toneLevelsMatchAstats() {
            const t = openTone()
            const expected = astatsLevels()
            compare(expected[0].Peak, "-6.02")
            analyze(t, 2000, 4000)
            compare(t.state.text, "Frozen analysis · tone.flac · 48000 Hz · source amplitudes in output order")
            verify(Qt.colorEqual(t.state.color, Theme.secondary))
            const lines = channelLines(t)
            compare(lines.length, 2)
            for (let c = 0; c < 2; ++c) {
                const head = "Channel " + (c + 1) + " · Peak " + expected[c].Peak + " dBFS · RMS "
                             + expected[c].RMS + " dBFS · DC "
                verify(lines[c].startsWith(head), lines[c] + " / " + head)
                verify(/% FS\nPeak kPa unavailable · set calibration · RMS kPa unavailable · set calibration$/
                       .test(lines[c]), lines[c])
            }
            verify(lines[1].startsWith("Channel 2 · Peak -12.04 dBFS · RMS -15.05 dBFS"), lines[1])
            verify(t.views.visible)
            verify(shows(t.views, "Dominant bin 1007.8 Hz"))
            verify(shows(t.views, "FFT spacing 23.44 Hz"))
            compare(t.plot.width, 600)
            compare(t.plot.height, 240)

            // The curve's highest point sits over band 5 (937.5-1125 Hz).
            const shot = grabPlot(t, "frequency-spectrum.png")
            const w = 600 - 80
            let bestX = -1
            let bestY = 1e9
            for (let x = 62; x < 62 + w; ++x) {
                for (let y = 18; y < 20 + 180 + 2; ++y) {
                    if (!isAccent(shot.image, shot.x + x, shot.y + y)) continue
                    if (y < bestY) { bestY = y; bestX = x }
                    break
                }
            }
            verify(bestX >= 0, "no curve drawn")
            const band5 = 62 + 5.5 * w / 128
            verify(Math.abs(bestX - band5) <= w / 128 + 2, "curve highest at x " + bestX + ", band 5 at " + band5)
            // Nothing drawn in the accent colour right of the plot.
            for (let y = 0; y < 240; y += 4)
                verify(!isAccent(shot.image, shot.x + 62 + w + 4, shot.y + y), "curve past the plot at y " + y)
        }

        function test_silenceReadsMinusInfinity() {
            const t = openTone()
            analyze(t, 0, 1000)
            const lines = channelLines(t)
            compare(lines.length, 2)
            for (const line of lines)
                verify(line.indexOf("Peak −∞ dBFS · RMS −∞ dBFS") > 0, line)
        }

        function test_channelChoiceAndScopeMarkStale() {
            const t = openTone()
            // Before any analysis the scope box changes nothing.
            mouseClick(t.scope)
            verify(t.scope.checked)
            compare(t.state.text, "Select a range and analyze it.")
            mouseClick(t.scope)
            verify(!t.scope.checked)

            analyze(t, 2000, 4000)
            verify(t.views.visible)
            compare(t.channel.count, 3)
            compare(t.channel.textAt(2), "Channel 2")
            t.channel.currentIndex = 2
            t.channel.activated(2)
            verify(t.editor.metricsStale)
            compare(t.state.text, "Analysis stale or unavailable · analyze this selection")
            verify(Qt.colorEqual(t.state.color, Theme.warning))
            compare(channelLines(t).length, 0)
            verify(!t.views.visible)

            mouseClick(t.analyze)
            tryVerify(() => !t.editor.busy && !t.editor.metricsStale, 30000, t.editor.status)
            const lines = channelLines(t)
            compare(lines.length, 1)
            verify(lines[0].startsWith("Channel 2 · Peak -12.04 dBFS · RMS -15.05 dBFS"), lines[0])

            mouseClick(t.scope)
            verify(t.editor.metricsStale)
            verify(!t.views.visible, "frequency views shown over a stale analysis")
            compare(channelLines(t).length, 0)
        }

        function test_calibration_data() {
            return [
                { tag: "two", text: "2", line: "Peak 0.00100000 kPa · RMS 0.000707107 kPa" },
                { tag: "zero", text: "0", line: "Peak kPa unavailable · set calibration · RMS kPa unavailable · set calibration" },
                { tag: "negative", text: "-1", line: "Peak kPa unavailable · set calibration · RMS kPa unavailable · set calibration" },
                { tag: "exponent", text: "1e3", line: "Peak kPa unavailable · set calibration · RMS kPa unavailable · set calibration" },
                { tag: "ten decimals", text: "0.0000000001", line: "Peak kPa unavailable · set calibration · RMS kPa unavailable · set calibration" },
            ]
        }

        function test_calibration(data) {
            const t = openTone()
            analyze(t, 2000, 4000)
            t.calibration.forceActiveFocus()
            for (const character of data.text) keyClick(character)
            compare(t.calibration.text, data.text)
            const first = channelLines(t)[0]
            verify(first.endsWith("\n" + data.line), first)
            // A new source forgets the calibration and the channel choice.
            t.channel.currentIndex = 1
            t.channel.activated(1)
            win.key = "second"
            compare(t.calibration.text, "")
            compare(t.metrics.paPerFullScale, 0)
            compare(t.channel.currentIndex, 0)
            compare(t.channel.currentText, "All channels")
        }

        function test_spectrogramShowsToneAndScrubs() {
            const t = openTone()
            analyze(t, 1000, 3000)
            t.mode.currentIndex = 1
            compare(t.plot.Accessible.name, "Selection spectrogram")
            const shot = grabPlot(t, "frequency-spectrogram.png")
            const w = 600 - 80
            const h = 240 - 60
            const green = (x, y) => shot.image.pixel(shot.x + x, shot.y + y).g
            // Left half (1-2 s): silence, dark in every band.
            for (let x = 62 + Math.round(w * 0.05); x < 62 + w * 0.42; x += 7)
                for (let y = 22; y < 20 + h - 1; y += 5)
                    verify(green(x, y) < 0.1, "bright cell at " + x + "," + y)
            // Right half (2-3 s): band 5 bright.
            const band5 = Math.round(20 + h - 5.5 * h / 128)
            for (let x = 62 + Math.round(w * 0.58); x < 62 + w - 2; x += 7)
                verify(green(x, band5) > 0.5, "dim band 5 at x " + x + ": " + green(x, band5))
            // Cells stay inside the plot.
            for (let y = 0; y < 240; y += 3)
                verify(green(62 + w + 6, y) < 0.1, "drawn past the plot at y " + y)

            mouseClick(t.plot, 62 + w / 2, 100)
            tryCompare(t.editor, "timelinePosition", 2000)
            compare(t.editor.selectionStart, 1000)
            compare(t.editor.selectionEnd, 3000)
            // Taps outside the plot snap to the analysed range's ends.
            mouseClick(t.plot, 590, 100)
            tryCompare(t.editor, "timelinePosition", 3000)
            mouseClick(t.plot, 5, 100)
            tryCompare(t.editor, "timelinePosition", 1000)
        }
    }
}
