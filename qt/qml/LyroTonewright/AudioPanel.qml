import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The single-file audio editor card: the timeline with its zoom, the edit
// commands, typed selection bounds, the processing dialog, the selection
// analysis and the status area. Every value shown is the editor's or the
// document's; the card only forwards commands. It shares its controls'
// names with the Bundle panel, so only one of the two exists at a time.
SurfaceCard {
    id: panel

    required property QtObject editor
    required property QtObject document
    required property var editActions
    property bool autoPrepare: true
    // Reported by the card; writable only so a host test can stand in for them.
    property bool modalOpen: processingDialog.visible
    property bool contextOpen: timeline.contextOpen

    readonly property bool ready: editor !== null && editor.ready === true
    readonly property bool busy: document !== null && document.busy === true
    readonly property bool editable: ready && !busy
    readonly property bool mac: Qt.platform.os === "osx"
    readonly property string shortcutPrefix: mac ? "⌘" : "Ctrl+"
    readonly property real outputSeconds: editor ? Number(editor.outputDuration) / 1000 : 0

    signal exportRequested

    function timeLabel(ms) { return (Number(ms) / 1000).toFixed(3) + " s" }

    function prepareIfVisible() {
        if (visible && autoPrepare && document && document.loaded && !document.busy && editor && !editor.ready)
            editor.prepare()
    }

    // A decimal of seconds with up to three decimals within [0, limit]; NaN
    // when the text is anything else.
    function secondsOf(text, limit) {
        if (!/^(\d+(\.\d{0,3})?|\.\d{1,3})$/.test(text)) return NaN
        const value = Number(text)
        return value >= 0 && value <= limit + 1e-9 ? value : NaN
    }

    onVisibleChanged: prepareIfVisible()
    Component.onCompleted: prepareIfVisible()

    Connections {
        target: panel.document
        function onDocumentChanged() {
            metricsView.clearCalibration()
            panel.prepareIfVisible()
        }
    }

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Label {
                objectName: "timelinePreviewLabel"
                text: panel.document && panel.document.processedPreview ? "Timeline · Processed preview"
                                                                          : "Timeline · Original preview"
                color: panel.document && panel.document.processedPreview ? Theme.accent : Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            Label {
                objectName: "audioLengthLabel"
                text: panel.ready ? panel.timeLabel(panel.editor.sourceDuration) + " original · "
                                    + panel.timeLabel(panel.editor.outputDuration) + " output" : ""
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
                Layout.fillWidth: true
            }
            Label {
                text: "Zoom"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            Slider {
                id: zoomSlider
                objectName: "timelineZoom"
                from: 1
                to: 16
                value: 1
                Layout.preferredWidth: 140
                Accessible.name: "Timeline zoom"
            }
        }

        WaveformTimeline {
            id: timeline
            objectName: "waveformTimeline"
            editor: panel.editor
            document: panel.document
            editActions: panel.editActions
            zoom: zoomSlider.value
            onZoomRequested: value => zoomSlider.value = value
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 160
            Layout.preferredHeight: 240
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true
            ChromeButton {
                objectName: "fitTimelineButton"
                text: "Fit Timeline"
                description: "Show the whole output timeline without changing your selection."
                enabled: panel.editable
                onClicked: timeline.fitTimeline()
            }
            ChromeButton {
                objectName: "zoomSelectionButton"
                text: "Zoom to Selection"
                description: "Center the selected range, up to 16× zoom."
                enabled: panel.editable && panel.editor.selectionEnd > panel.editor.selectionStart
                onClicked: timeline.fitSelection()
            }
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Edit"
                width: 64
                height: Theme.controlHeight(36)
                verticalAlignment: Text.AlignVCenter
                color: Theme.text
                font.pixelSize: Theme.fontSize(20)
                font.weight: Font.DemiBold
            }
            ChromeButton {
                objectName: "buildWaveformButton"
                text: "Build Waveform"
                visible: panel.document !== null && panel.document.loaded && !panel.ready && !panel.busy
                onClicked: panel.editor.prepare()
            }
            ChromeButton {
                objectName: "trimAudioButton"
                action: panel.editActions.trim
                description: "Trim to Selection (" + panel.shortcutPrefix + "T)"
            }
            ChromeButton {
                objectName: "cutAudioButton"
                text: "Cut"
                description: "Cut audio (" + panel.shortcutPrefix + "X)"
                enabled: panel.editor !== null && panel.editor.canCopy && !panel.busy
                onClicked: panel.editor.cut()
            }
            ChromeButton {
                objectName: "copyAudioButton"
                text: "Copy"
                description: "Copy audio (" + panel.shortcutPrefix + "C)"
                enabled: panel.editor !== null && panel.editor.canCopy && !panel.busy
                onClicked: panel.editor.copySelection()
            }
            ChromeButton {
                objectName: "pasteAudioButton"
                text: "Paste"
                description: "Paste audio (" + panel.shortcutPrefix + "V)"
                enabled: panel.editor !== null && panel.editor.canPaste && !panel.busy
                onClicked: panel.editor.paste()
            }
            ChromeButton {
                objectName: "undoAudioButton"
                text: "Undo"
                enabled: panel.editor !== null && panel.editor.canUndo && !panel.busy
                onClicked: panel.editor.undo()
            }
            ChromeButton {
                objectName: "redoAudioButton"
                text: "Redo"
                enabled: panel.editor !== null && panel.editor.canRedo && !panel.busy
                onClicked: panel.editor.redo()
            }
            ChromeButton {
                objectName: "resetAudioButton"
                text: "Reset"
                enabled: panel.editable && panel.editor.canUndo
                onClicked: panel.editor.reset()
            }
            ChromeButton {
                objectName: "audioProcessingButton"
                text: "Processing…"
                enabled: panel.editable
                onClicked: processingDialog.open()
            }
            ChromeButton {
                objectName: "previewEditsButton"
                text: "Preview Edits"
                enabled: panel.editable
                onClicked: panel.editor.preview()
            }
            ChromeButton {
                objectName: "originalPreviewButton"
                text: "Original"
                visible: panel.document !== null && panel.document.processedPreview
                enabled: !panel.busy
                onClicked: panel.editor.originalPreview()
            }
        }

        Label {
            objectName: "audioEffectsSummary"
            visible: panel.editor !== null && (Number(panel.editor.gainDb) !== 0 || panel.editor.fadeIn > 0
                                               || panel.editor.fadeOut > 0)
            text: panel.editor ? "Gain " + Number(panel.editor.gainDb).toFixed(2) + " dB · Fade in "
                                 + panel.timeLabel(panel.editor.fadeIn) + " · Fade out "
                                 + panel.timeLabel(panel.editor.fadeOut)
                                 + " · Applied to output; waveform shows source amplitudes in output order." : ""
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Selection"
                height: startField.height
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            DarkField {
                id: startField
                objectName: "selectionStart"
                width: 118
                enabled: panel.editable
                text: panel.editor ? (Number(panel.editor.selectionStart) / 1000).toFixed(3) : ""
                validator: DoubleValidator {
                    bottom: 0
                    top: panel.outputSeconds
                    decimals: 3
                    notation: DoubleValidator.StandardNotation
                    locale: "C"
                }
                readonly property bool acceptable: acceptableInput && !isNaN(panel.secondsOf(text, panel.outputSeconds))
                Accessible.name: "Selection start in seconds"
                // Text that was never accepted gives way to the selection again.
                onActiveFocusChanged: if (!activeFocus) text = Qt.binding(() => panel.editor ? (Number(panel.editor.selectionStart) / 1000).toFixed(3) : "")
                onEditingFinished: {
                    if (acceptable)
                        panel.editor.select(Math.round(Number(text) * 1000), panel.editor.selectionEnd)
                    text = Qt.binding(() => panel.editor ? (Number(panel.editor.selectionStart) / 1000).toFixed(3) : "")
                }
            }
            Label {
                text: "to"
                height: endField.height
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            DarkField {
                id: endField
                objectName: "selectionEnd"
                width: 118
                enabled: panel.editable
                text: panel.editor ? (Number(panel.editor.selectionEnd) / 1000).toFixed(3) : ""
                validator: DoubleValidator {
                    bottom: 0
                    top: panel.outputSeconds
                    decimals: 3
                    notation: DoubleValidator.StandardNotation
                    locale: "C"
                }
                readonly property bool acceptable: acceptableInput && !isNaN(panel.secondsOf(text, panel.outputSeconds))
                Accessible.name: "Selection end in seconds"
                // Text that was never accepted gives way to the selection again.
                onActiveFocusChanged: if (!activeFocus) text = Qt.binding(() => panel.editor ? (Number(panel.editor.selectionEnd) / 1000).toFixed(3) : "")
                onEditingFinished: {
                    if (acceptable)
                        panel.editor.select(panel.editor.selectionStart, Math.round(Number(text) * 1000))
                    text = Qt.binding(() => panel.editor ? (Number(panel.editor.selectionEnd) / 1000).toFixed(3) : "")
                }
            }
            ChromeButton {
                text: "Mark In"
                enabled: panel.editable
                onClicked: panel.editor.select(panel.editor.timelinePosition,
                                               Math.max(panel.editor.timelinePosition, panel.editor.selectionEnd))
            }
            ChromeButton {
                text: "Mark Out"
                enabled: panel.editable
                onClicked: panel.editor.select(panel.editor.selectionStart, panel.editor.timelinePosition)
            }
            ChromeButton {
                text: "Select All"
                enabled: panel.editable
                onClicked: panel.editor.select(0, panel.editor.outputDuration)
            }
            ChromeButton {
                action: panel.editActions.previewSelection
            }
        }

        AudioMetrics {
            id: metricsView
            editor: panel.editor
            busy: panel.busy
            sourceKey: panel.document ? panel.document.filePath : ""
            channelCount: panel.document && panel.document.technical && panel.document.technical.channels
                          ? Number(panel.document.technical.channels) : 0
            Layout.fillWidth: true
        }

        Label {
            text: (panel.mac ? "⌘T Trim · ⌘X / ⌘C / ⌘V Cut / Copy / Paste · ⌘Z Undo"
                             : "Ctrl+T Trim · Ctrl+X / Ctrl+C / Ctrl+V Cut / Copy / Paste · Ctrl+Z Undo")
                  + " · Type seconds + Enter for length · I / O Mark In / Out · Enter Play / Pause · right-click for more"
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        ColumnLayout {
            objectName: "audioStatusArea"
            spacing: 24
            Layout.fillWidth: true
            Layout.minimumHeight: 180
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                BusyIndicator {
                    visible: panel.busy
                    running: panel.busy
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                }
                Label {
                    objectName: "audioStatusText"
                    text: panel.editor && panel.editor.status ? panel.editor.status : ""
                    color: Theme.text
                    wrapMode: Text.WordWrap
                    // Three quarters of the themed 36 and 33 px, so the footer scales
                    // with the font adjustment as a whole.
                    font.pixelSize: Math.round(0.75 * Theme.fontSize(36))
                    Layout.fillWidth: true
                }
                ChromeButton {
                    objectName: "cancelAudioJobButton"
                    text: "Cancel"
                    visible: panel.editor !== null && panel.editor.busy === true
                    onClicked: panel.editor.cancel()
                }
                ChromeButton {
                    objectName: "exportAudioButton"
                    primary: true
                    action: panel.editActions.exportAudio
                }
            }
            Label {
                objectName: "audioPreservationText"
                text: "Edits preserve your original. Export re-encodes audio with the standard metadata fields; "
                      + "artwork and CDG sidecars are not exported."
                color: Theme.secondary
                wrapMode: Text.WordWrap
                font.pixelSize: Math.round(0.75 * Theme.fontSize(33))
                Layout.fillWidth: true
            }
        }
    }

    AudioProcessingDialog {
        id: processingDialog
        editor: panel.editor
        busy: panel.busy
    }
}
