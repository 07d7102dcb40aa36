import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The audio editor card over the real document and editor, on a 6 s stereo
// 1 kHz tone that sounds from 2 to 4 s (left at 0.5 full scale).
TestHost {
    id: host

    Component {
        id: windowComponent
        Window {
            id: win
            property bool timelinePanHeld: false
            property var documentObject
            property var editorObject
            property bool prepareOnShow: true
            property alias panel: panelItem
            width: 1000
            height: 1500
            visible: true
            color: Theme.window
            Action { id: trimAction; text: "Trim to Selection"; enabled: win.editorObject.canCopy && !win.documentObject.busy
                     onTriggered: win.editorObject.trim() }
            Action { id: cutAction; text: "Cut" }
            Action { id: copyAction; text: "Copy" }
            Action { id: pasteAction; text: "Paste" }
            Action { id: removeAction; text: "Delete" }
            Action { id: undoAction; text: "Undo" }
            Action { id: redoAction; text: "Redo" }
            Action { id: selectAllAction; text: "Select All" }
            Action { id: deselectAction; text: "Deselect" }
            Action { id: previewAction; text: "Preview Selection" }
            Action { id: exportAction; text: "Export Audio…" }
            AudioPanel {
                id: panelItem
                width: 1000
                editor: win.editorObject
                document: win.documentObject
                autoPrepare: win.prepareOnShow
                editActions: ({ labels: { undo: "Ctrl+Z", redo: "Ctrl+Shift+Z", cut: "Ctrl+X", copy: "Ctrl+C",
                                          paste: "Ctrl+V", trim: "Ctrl+T", selectAll: "Ctrl+A", deselect: "Esc",
                                          exportAudio: "Ctrl+E" },
                                trim: trimAction, cut: cutAction, copy: copyAction, paste: pasteAction,
                                remove: removeAction, undo: undoAction, redo: redoAction,
                                selectAll: selectAllAction, deselect: deselectAction,
                                previewSelection: previewAction, exportAudio: exportAction })
            }
        }
    }

    TestCase {
        id: testCase
        name: "AudioPanel"
        when: windowShown

        property string tonePath: ""
        property var win: null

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

        // The panel shown first, the tone opened after: the panel prepares
        // the waveform by itself unless `autoPrepare` is false.
        function openTone(autoPrepare) {
            const doc = fixture.makeDocument(false)
            const editor = fixture.makeEditor(doc)
            win = windowComponent.createObject(null, { documentObject: doc, editorObject: editor,
                                                       prepareOnShow: autoPrepare !== false })
            verify(win)
            tryVerify(() => win.active || win.visibility !== Window.Hidden, 5000)
            doc.requestOpen(fixture.url(tone()))
            tryVerify(() => doc.loaded, 20000, doc.status)
            const p = win.panel
            return { doc: doc, editor: editor, panel: p,
                     length: findChild(p, "audioLengthLabel"), preview: findChild(p, "timelinePreviewLabel"),
                     build: findChild(p, "buildWaveformButton"), trim: findChild(p, "trimAudioButton"),
                     reset: findChild(p, "resetAudioButton"), start: findChild(p, "selectionStart"),
                     end: findChild(p, "selectionEnd"), processing: findChild(p, "audioProcessingButton"),
                     dialog: findChild(p, "audioProcessingDialog"), summary: findChild(p, "audioEffectsSummary"),
                     previewEdits: findChild(p, "previewEditsButton"), original: findChild(p, "originalPreviewButton") }
        }

        function ready(t) {
            tryVerify(() => t.editor.ready && !t.editor.busy && !t.doc.busy, 20000, t.editor.status)
        }

        function type(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            for (const character of text) keyClick(character)
        }

        function test_openingPreparesTheWaveform() {
            const t = openTone()
            ready(t)
            compare(t.length.text, "6.000 s original · 6.000 s output")
            verify(!t.build.visible)
        }

        function test_buildWaveformWaitsForItsButton() {
            const t = openTone(false)
            tryVerify(() => !t.doc.busy, 20000)
            verify(t.build.visible)
            verify(!t.editor.ready)
            compare(t.length.text, "")
            mouseClick(t.build)
            ready(t)
            verify(!t.build.visible)
            compare(t.length.text, "6.000 s original · 6.000 s output")
        }

        function test_selectionFields() {
            const t = openTone()
            ready(t)
            t.editor.select(1000, 4000)
            compare(t.end.text, "4.000")
            type(t.end, "2.5")
            keyClick(Qt.Key_Return)
            compare(t.editor.selectionStart, 1000)
            compare(t.editor.selectionEnd, 2500)
            type(t.end, "7")
            verify(!t.end.acceptableInput, "7 s accepted on a 6 s output")
            keyClick(Qt.Key_Return)
            compare(t.editor.selectionEnd, 2500)
            t.start.forceActiveFocus()
            compare(t.end.text, "2.500")
        }

        function test_trimAndReset() {
            const t = openTone()
            ready(t)
            verify(!t.reset.enabled, "Reset offered with nothing to undo")
            t.editor.select(2000, 4000)
            verify(t.trim.enabled)
            mouseClick(t.trim)
            tryCompare(t.length, "text", "6.000 s original · 2.000 s output", 20000)
            tryVerify(() => t.reset.enabled, 5000)
            mouseClick(t.reset)
            tryCompare(t.length, "text", "6.000 s original · 6.000 s output", 20000)
        }

        function openDialog(t) {
            mouseClick(t.processing)
            tryVerify(() => t.dialog.opened)
            const c = t.dialog.contentItem
            return { gain: findChild(c, "audioGain"), fadeIn: findChild(c, "audioFadeIn"),
                     fadeOut: findChild(c, "audioFadeOut"), apply: findChild(c, "applyAudioProcessingButton"),
                     normalize: findChild(c, "normalizeAudioButton") }
        }

        function test_processingDialog() {
            const t = openTone()
            ready(t)
            let d = openDialog(t)
            compare(d.gain.text, "0.00")
            compare(d.fadeIn.text, "0.000")
            compare(d.fadeOut.text, "0.000")
            verify(d.apply.enabled && d.normalize.enabled)
            type(d.gain, "-61")
            verify(!d.apply.enabled && !d.normalize.enabled, "gain of -61 dB offered")
            type(d.gain, "-6")
            type(d.fadeIn, "6.001")
            verify(!d.apply.enabled && !d.normalize.enabled, "fade longer than the output offered")
            type(d.fadeIn, "0.5")
            verify(d.apply.enabled)
            verify(!t.summary.visible)
            mouseClick(d.apply)
            tryVerify(() => !t.dialog.visible)
            tryCompare(t.summary, "text", "Gain -6.00 dB · Fade in 0.500 s · Fade out 0.000 s · Applied to output; waveform shows source amplitudes in output order.")
            verify(t.summary.visible)
        }

        function test_peakNormalizeMatchesAstats() {
            const t = openTone()
            ready(t)
            const run = fixture.run("/usr/bin/ffmpeg", ["-hide_banner", "-nostats", "-i", tone(), "-af", "astats", "-f", "null", "-"])
            compare(run.exitCode, 0, run.err)
            const overall = run.err.slice(run.err.indexOf("Overall"))
            const peak = Number(/Peak level dB: (-?[\d.]+)/.exec(overall)[1])
            const d = openDialog(t)
            mouseClick(d.normalize)
            tryVerify(() => !t.dialog.visible)
            tryVerify(() => !t.editor.busy && Math.abs(t.editor.gainDb - (-1 - peak)) < 0.01, 30000,
                      t.editor.status + " gain " + t.editor.gainDb)
            compare((-1 - peak).toFixed(2), "5.02")
        }

        function test_previewEditsAndOriginal() {
            const t = openTone()
            ready(t)
            compare(t.preview.text, "Timeline · Original preview")
            verify(!t.original.visible)
            mouseClick(t.previewEdits)
            tryVerify(() => t.doc.processedPreview && !t.doc.busy, 30000, t.editor.status)
            compare(t.preview.text, "Timeline · Processed preview")
            verify(Qt.colorEqual(t.preview.color, Theme.accent))
            verify(t.original.visible)
            mouseClick(t.original)
            tryCompare(t.preview, "text", "Timeline · Original preview", 20000)
            verify(!t.original.visible)
        }

        function test_documentChangeClearsCalibration() {
            const t = openTone()
            ready(t)
            const metrics = findChild(t.panel, "selectionMetricsPanel")
            mouseClick(findChild(metrics, "metricsToggle"))
            const field = findChild(metrics, "pressureCalibration")
            type(field, "2")
            compare(metrics.paPerFullScale, 2)
            const other = fixture.path("other.flac")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "flac", other]),
                   fixture.lastError)
            t.doc.requestOpen(fixture.url(other))
            tryCompare(t.doc, "fileName", "other.flac", 20000)
            tryCompare(field, "text", "", 20000)
            compare(metrics.paPerFullScale, 0)
        }
    }
}
