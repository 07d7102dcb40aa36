import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The labelled single-line editor of one standard field. It holds nothing
// of its own: the text is the document's, every edit goes to the document.
ColumnLayout {
    id: field

    required property QtObject document
    required property string fieldKey
    required property string label
    readonly property bool rejected: sync.rejected
    readonly property bool loaded: document.loaded === true
    readonly property bool frozen: document.metadataFrozen === true
    readonly property bool writable: {
        const details = document.metadataDetails
        const keys = details && details.writableFields ? details.writableFields : []
        return loaded && !frozen && keys.indexOf(fieldKey) >= 0
    }
    readonly property bool modified: {
        const keys = document.modifiedFields
        return !!keys && keys.indexOf(fieldKey) >= 0
    }
    readonly property bool multipleOriginals: {
        const details = document.metadataDetails
        const values = details && details.multiple ? details.multiple[fieldKey] : undefined
        return loaded && !!values && values.length > 1
    }
    property alias editor: editorField

    function focusEditor() {
        editorField.forceActiveFocus()
    }

    spacing: 4

    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        Label {
            text: field.label
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
        }
        Label {
            objectName: field.fieldKey + "ModifiedMark"
            visible: field.modified
            text: "•"
            color: Theme.accent
            font.pixelSize: Theme.fontSize(11)
            Accessible.name: field.label + " modified"
        }
        Label {
            objectName: field.fieldKey + "ReadOnly"
            visible: field.loaded && !field.writable && !field.frozen
            text: "Read only"
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(11)
        }
        Item { Layout.fillWidth: true }
    }
    DarkField {
        id: editorField
        objectName: field.fieldKey + "Field"
        Layout.fillWidth: true
        enabled: field.loaded && field.document.busy !== true
        readOnly: !field.writable
        maximumLength: 65536
        font.pixelSize: Theme.fontSize(field.fieldKey === "title" ? 16 : 14)
        Accessible.name: field.label
        Accessible.description: field.modified ? "Modified" : ""
        onTextEdited: sync.edited()
    }
    Label {
        objectName: field.fieldKey + "MultipleNotice"
        visible: field.multipleOriginals
        text: "Multiple original values · changing this field replaces them. Use Values to edit individual entries. Raw shows the original."
        color: Theme.warning
        font.pixelSize: Theme.fontSize(11)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: field.fieldKey + "Rejection"
        visible: field.rejected
        text: sync.reason
        color: Theme.error
        font.pixelSize: Theme.fontSize(11)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    FieldEditorSync {
        id: sync
        document: field.document
        fieldKey: field.fieldKey
        editor: editorField
    }
}
