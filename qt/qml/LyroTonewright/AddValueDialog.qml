import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The values panel's add dialog: a value for the chosen field, or (newField)
// a new custom field with its first value. The panel decides; a refusal
// leaves its reason in `validation` and the typed name and value in place.
WindowDialog {
    id: dialog

    property bool customMode: false
    property bool newField: false
    property string validation: ""
    readonly property bool canAdd: valueField.text !== "" && (!newField || nameField.text !== "")

    signal addRequested(bool newField, string name, string value)

    function openFor(forNewField) {
        newField = forNewField
        validation = ""
        nameField.text = ""
        valueField.text = ""
        open()
    }

    objectName: customMode ? "addCustomValueDialog" : "addMetadataValueDialog"
    title: newField ? "New custom field" : "Add a value"
    width: Math.min(470, parent ? parent.width - 32 : 470)
    closePolicy: Popup.CloseOnEscape
    onOpened: (newField ? nameField : valueField).forceActiveFocus()

    Label {
        visible: dialog.newField
        text: "Name"
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
    }
    DarkField {
        id: nameField
        objectName: dialog.customMode ? "newCustomFieldName" : "hiddenNewFieldName"
        visible: dialog.newField
        maximumLength: 128
        placeholderText: "SESSION-NOTE"
        Accessible.name: "New custom field name"
        Layout.fillWidth: true
    }
    Label {
        text: "Value"
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
    }
    DarkField {
        id: valueField
        objectName: dialog.customMode ? "newCustomFieldValue" : "newMetadataValue"
        maximumLength: 4096
        Accessible.name: "New metadata value"
        Layout.fillWidth: true
    }
    Label {
        objectName: dialog.customMode ? "customValueValidation" : "metadataValueValidation"
        visible: dialog.validation !== ""
        text: dialog.validation
        color: Theme.error
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            objectName: dialog.customMode ? "cancelCustomValueButton" : "cancelMetadataValueButton"
            text: "Cancel"
            onClicked: dialog.reject()
        }
        ChromeButton {
            objectName: dialog.customMode ? "confirmCustomValueButton" : "confirmMetadataValueButton"
            text: "Add"
            primary: true
            enabled: dialog.canAdd
            onClicked: dialog.addRequested(dialog.newField, nameField.text, valueField.text)
        }
    }
}
