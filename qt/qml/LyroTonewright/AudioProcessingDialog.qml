import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Gain, fades and peak normalisation for the audio editor. The fields are a
// draft filled from the editor when the dialog opens; Apply hands the draft
// to the editor, which checks it again and reports refusals in its status.
WindowDialog {
    id: dialog

    required property QtObject editor
    required property bool busy

    readonly property real outputSeconds: editor ? Number(editor.outputDuration) / 1000 : 0
    readonly property bool draftAcceptable: gainField.acceptableInput && fadeInField.acceptableInput
                                            && fadeOutField.acceptableInput && !isNaN(gainOf(gainField.text)) && !isNaN(secondsOf(fadeInField.text))
                                            && !isNaN(secondsOf(fadeOutField.text))
    readonly property var targets: [-1, -3, -6, -12]

    objectName: "audioProcessingDialog"
    title: "Audio Processing"
    width: Math.min(510, (parent ? parent.width : 550) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape

    // Decibels from -60 to 24 with up to two decimals; NaN otherwise.
    function gainOf(text) {
        if (!/^[-+]?(\d+(\.\d{0,2})?|\.\d{1,2})$/.test(text)) return NaN
        const value = Number(text)
        return value >= -60 && value <= 24 ? value : NaN
    }

    // Seconds from 0 to the output length with up to three decimals.
    function secondsOf(text) {
        if (!/^(\d+(\.\d{0,3})?|\.\d{1,3})$/.test(text)) return NaN
        const value = Number(text)
        return value >= 0 && Math.round(value * 1000) <= Math.round(outputSeconds * 1000) ? value : NaN
    }

    function applyDraft() {
        editor.setEffects(gainOf(gainField.text), Math.round(secondsOf(fadeInField.text) * 1000),
                          Math.round(secondsOf(fadeOutField.text) * 1000))
    }

    onAboutToShow: {
        gainField.text = Number(editor.gainDb).toFixed(2)
        fadeInField.text = (Number(editor.fadeIn) / 1000).toFixed(3)
        fadeOutField.text = (Number(editor.fadeOut) / 1000).toFixed(3)
    }

    Label {
        text: "Reversible changes to the retained audio. Fades use output time, after cuts."
        color: Theme.secondary
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    GridLayout {
        columns: 2
        columnSpacing: 12
        rowSpacing: 8
        Layout.fillWidth: true
        Label { text: "Gain (dB)"; color: Theme.text }
        DarkField {
            id: gainField
            validator: DoubleValidator {
                bottom: -60
                top: 24
                decimals: 2
                notation: DoubleValidator.StandardNotation
                locale: "C"
            }
            objectName: "audioGain"
            Layout.fillWidth: true
            Accessible.name: "Gain in decibels"
        }
        Label { text: "Fade in (seconds)"; color: Theme.text }
        DarkField {
            id: fadeInField
            validator: DoubleValidator {
                bottom: 0
                top: dialog.outputSeconds
                decimals: 3
                notation: DoubleValidator.StandardNotation
                locale: "C"
            }
            objectName: "audioFadeIn"
            Layout.fillWidth: true
            Accessible.name: "Fade in seconds"
        }
        Label { text: "Fade out (seconds)"; color: Theme.text }
        DarkField {
            id: fadeOutField
            validator: DoubleValidator {
                bottom: 0
                top: dialog.outputSeconds
                decimals: 3
                notation: DoubleValidator.StandardNotation
                locale: "C"
            }
            objectName: "audioFadeOut"
            Layout.fillWidth: true
            Accessible.name: "Fade out seconds"
        }
    }
    Label {
        text: "Peak normalization measures every channel at the original sample rate, including fades, and replaces Gain. Exports that would clip are blocked."
        color: Theme.secondary
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Label { text: "Peak target"; color: Theme.text }
        ComboBox {
            id: targetChoice
            objectName: "peakTarget"
            model: ["−1 dBFS", "−3 dBFS", "−6 dBFS", "−12 dBFS"]
            Accessible.name: "Peak normalization target"
        }
        ChromeButton {
            objectName: "normalizeAudioButton"
            text: "Peak Normalize"
            enabled: dialog.draftAcceptable && !dialog.busy
            onClicked: {
                const target = dialog.targets[targetChoice.currentIndex]
                dialog.applyDraft()
                dialog.close()
                dialog.editor.normalize(target)
            }
        }
    }
    Label {
        text: "This measures sample peaks; loudness matching and true-peak limiting are separate future tools. Preview Edits renders a temporary file without saving your draft."
        color: Theme.secondary
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ChromeButton {
            text: "Cancel"
            onClicked: dialog.close()
        }
        ChromeButton {
            objectName: "applyAudioProcessingButton"
            text: "Apply"
            primary: true
            enabled: dialog.draftAcceptable && !dialog.busy
            onClicked: {
                dialog.applyDraft()
                dialog.close()
            }
        }
    }
}
