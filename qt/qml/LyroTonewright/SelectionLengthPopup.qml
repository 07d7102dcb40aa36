import QtQuick
import QtQuick.Controls

// The typed selection length: a length in seconds applied by the editor,
// which keeps the popup open with its sentence when it refuses the text.
Popup {
    id: popup

    required property var editor
    property string initialText: ""
    // The last typed length was refused; its sentence shows until the text changes.
    property bool invalid: false

    readonly property real duration: Math.max(0, Number(editor.outputDuration))
    readonly property string hint: editor.selectionStart >= editor.selectionEnd
                                   ? "From playhead · Enter to apply"
                                   : editor.selectionEnd >= duration && editor.selectionStart > 0
                                     ? "Keep the right edge · Enter to apply" : "Keep the left edge · Enter to apply"

    objectName: "selectionDurationPopup"
    x: Math.max(12, (parent ? parent.width : 0) - width - 12)
    y: 36
    width: Math.min(320, (parent ? parent.width : 0) - 24)
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true

    background: Surface {
        tone: "raised"
        radius: 8
    }

    function apply() {
        if (editor.setSelectionDuration(input.text)) close()
        else invalid = true
    }

    onAboutToShow: {
        invalid = false
        const prefilled = initialText === ""
        input.text = prefilled ? ((editor.selectionEnd - editor.selectionStart) / 1000).toFixed(3) : initialText
        input.forceActiveFocus()
        if (prefilled) input.selectAll()
        else input.cursorPosition = input.text.length
    }

    contentItem: Column {
        spacing: 8

        Text {
            text: "Selection length · seconds"
            color: Theme.text
            font.pixelSize: Theme.fontSize(13)
        }
        Row {
            spacing: 8
            width: parent.width
            DarkField {
                id: input
                objectName: "selectionDurationInput"
                width: parent.width - setButton.width - parent.spacing
                maximumLength: 32
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                Accessible.name: "Selection length in seconds"
                onTextEdited: popup.invalid = false
                onAccepted: popup.apply()
            }
            ChromeButton {
                id: setButton
                objectName: "selectionDurationSet"
                text: "Set"
                primary: true
                onClicked: popup.apply()
            }
        }
        Text {
            objectName: "selectionDurationHint"
            width: parent.width
            text: popup.hint
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "selectionDurationError"
            width: parent.width
            visible: popup.invalid
            text: popup.editor.status
            color: Theme.warning
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.Wrap
        }
    }
}
