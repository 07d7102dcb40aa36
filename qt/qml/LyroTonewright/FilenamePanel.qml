import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The filename a saved copy will get, and, when expanded, its template: a
// preset picker, the template text and a menu of field tokens. The template,
// the presets and the preview are the document's; this only passes edits on.
Frame {
    id: panel

    required property QtObject document
    property bool expanded: false
    readonly property var labels: ["Artist – Title", "Title – Artist", "Track – Artist – Title",
                                   "Artist – Album – Track – Title", "Artist – Title (Year)",
                                   "Artist – Title · Winamp fields", "Artist – Title [Provider]",
                                   "[Provider] Artist – Title"]
    readonly property bool busy: document.busy === true
    readonly property var formats: document.filenameFormats ? document.filenameFormats : []
    readonly property string format: document.filenameFormat !== undefined ? String(document.filenameFormat) : ""
    // The last selection the user made in the template editor; the insert
    // button never takes focus, so this stays the user's.
    property int savedStart: 0
    property int savedEnd: 0

    signal providerHelpRequested

    function presetText(index) {
        if (index < 0 || index >= formats.length)
            return "Custom"
        return index < labels.length ? labels[index] : "Custom: " + formats[index]
    }

    // The picker's own keys and clicks move its index, so the index is set
    // here rather than bound.
    function synchroniseTemplate() {
        if (!templateEditor.inputMethodComposing && templateEditor.text !== format)
            templateEditor.text = format
        presetPicker.currentIndex = formats.indexOf(format)
    }

    function writeTemplate() {
        if (!templateEditor.inputMethodComposing)
            document.filenameFormat = templateEditor.text
    }

    function insertField(token) {
        const start = Math.min(savedStart, savedEnd, templateEditor.length)
        const end = Math.min(Math.max(savedStart, savedEnd), templateEditor.length)
        templateEditor.remove(start, end)
        templateEditor.insert(start, token)
        templateEditor.forceActiveFocus()
        templateEditor.cursorPosition = start + token.length
        document.filenameFormat = templateEditor.text
    }

    padding: 0
    background: Item {}

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onFilenameChanged() { panel.synchroniseTemplate() }
    }
    Component.onCompleted: synchroniseTemplate()

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Copy filename"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
            }
            Item { Layout.fillWidth: true }
            ChromeButton {
                id: optionsButton
                objectName: "filenameOptionsButton"
                text: panel.expanded ? "Format ▴" : "Format ▾"
                font.pixelSize: Theme.fontSize(12)
                implicitHeight: Theme.controlHeight(28)
                Accessible.name: panel.expanded ? "Hide filename format options" : "Show filename format options"
                onClicked: {
                    // The editor is about to go away; the focus stays near.
                    if (panel.expanded && templateEditor.activeFocus)
                        optionsButton.forceActiveFocus()
                    panel.expanded = !panel.expanded
                }
            }
        }
        DarkField {
            id: preview
            objectName: "filenamePreview"
            Layout.fillWidth: true
            readOnly: true
            hoverEnabled: true
            text: panel.document.filenamePreview ? String(panel.document.filenamePreview) : ""
            placeholderText: panel.document.loaded === true ? "Choose a name when saving a copy" : "Open an audio file"
            Accessible.name: "Generated filename preview"
            ToolTip.visible: hovered && text !== ""
            ToolTip.text: text
        }
        GridLayout {
            objectName: "filenameFormatGrid"
            visible: panel.expanded
            columns: panel.width < 700 ? 1 : 3
            columnSpacing: 12
            rowSpacing: 8
            Layout.fillWidth: true

            ComboBox {
                id: presetPicker
                objectName: "formatPresetPicker"
                Layout.preferredWidth: 240
                Layout.fillWidth: panel.width < 700
                model: panel.formats
                displayText: panel.presetText(currentIndex)
                enabled: !panel.busy
                Accessible.name: "Filename preset"
                delegate: ItemDelegate {
                    required property int index
                    width: presetPicker.width
                    text: panel.presetText(index)
                    highlighted: presetPicker.highlightedIndex === index
                }
                onActivated: index => panel.document.filenameFormat = panel.formats[index]
            }
            DarkField {
                id: templateEditor
                objectName: "filenameFormat"
                Layout.preferredWidth: 300
                Layout.fillWidth: true
                enabled: !panel.busy
                maximumLength: 65536
                hoverEnabled: true
                Accessible.name: "Filename template"
                ToolTip.visible: hovered
                ToolTip.text: "%a Artist · %t Title · %l Album · %n Track · %y Year · %g Genre · %c Comment · %p Provider · %% Percent. Use [%p] for a bracketed provider code. Brackets are literal."
                onTextEdited: panel.writeTemplate()
                onInputMethodComposingChanged: if (!inputMethodComposing) panel.writeTemplate()
                onSelectionStartChanged: if (activeFocus) { panel.savedStart = selectionStart; panel.savedEnd = selectionEnd }
                onSelectionEndChanged: if (activeFocus) { panel.savedStart = selectionStart; panel.savedEnd = selectionEnd }
                onCursorPositionChanged: if (activeFocus && selectionStart === selectionEnd) {
                    panel.savedStart = cursorPosition
                    panel.savedEnd = cursorPosition
                }
            }
            ChromeButton {
                id: insertButton
                objectName: "insertFieldButton"
                text: "Insert Field ▾"
                enabled: !panel.busy
                focusPolicy: Qt.NoFocus
                onClicked: insertMenu.popup(insertButton, 0, insertButton.height)

                Menu {
                    id: insertMenu
                    objectName: "filenameInsertMenu"
                    MenuItem { text: "Artist  %a"; onTriggered: panel.insertField("%a") }
                    MenuItem { text: "Title  %t"; onTriggered: panel.insertField("%t") }
                    MenuItem { text: "Album  %l"; onTriggered: panel.insertField("%l") }
                    MenuItem { text: "Track  %n"; onTriggered: panel.insertField("%n") }
                    MenuItem { text: "Year  %y"; onTriggered: panel.insertField("%y") }
                    MenuItem { text: "Genre  %g"; onTriggered: panel.insertField("%g") }
                    MenuItem { text: "Comment  %c"; onTriggered: panel.insertField("%c") }
                    MenuItem { objectName: "insertProviderToken"; text: "Karaoke Provider  [%p]"; onTriggered: panel.insertField("[%p]") }
                    MenuItem {
                        objectName: "insertProviderHelp"
                        text: "Provider and filename help…"
                        onTriggered: panel.providerHelpRequested()
                    }
                    MenuItem { text: "Literal percent  %%"; onTriggered: panel.insertField("%%") }
                }
            }
        }
        Label {
            objectName: "filenameError"
            visible: panel.expanded && text !== ""
            text: panel.document.filenameError ? String(panel.document.filenameError) : ""
            color: Theme.error
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
