import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The karaoke provider code of the Tags page: a short code the document
// stores as a custom text item, the provider's name from the catalogue and
// the help dialog. The code is the document's; a refused edit shows the
// stored code again.
ColumnLayout {
    id: field

    required property QtObject document
    readonly property bool modalOpen: help.visible
    readonly property string code: document.karaokeProvider ? String(document.karaokeProvider) : ""
    readonly property var entry: {
        const providers = document.karaokeProviders ? document.karaokeProviders : []
        for (let i = 0; i < providers.length; ++i) {
            if (code !== "" && providers[i].code === code)
                return providers[i]
        }
        return ({})
    }
    readonly property bool writable: document.karaokeProviderWritable === true
    readonly property bool busy: document.busy === true
    readonly property bool modified: {
        const keys = document.modifiedFields ? document.modifiedFields : []
        for (let i = 0; i < keys.length; ++i) {
            if (String(keys[i]).toUpperCase().endsWith("KARAOKE_PROVIDER"))
                return true
        }
        return false
    }
    property alias editor: codeField

    function openHelp(choose) {
        help.choosing = choose === true
        help.open()
    }

    function synchronise() {
        if (!codeField.inputMethodComposing && codeField.text !== code)
            codeField.text = code
    }

    function edited() {
        if (codeField.inputMethodComposing || typeof document.setKaraokeProvider !== "function")
            return
        document.setKaraokeProvider(codeField.text)
        synchronise()
    }

    spacing: 4

    Connections {
        target: field.document
        ignoreUnknownSignals: true
        function onFieldsChanged() { field.synchronise() }
    }
    Component.onCompleted: synchronise()

    RowLayout {
        spacing: 6
        Label {
            text: "Karaoke Provider"
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
        }
        Label {
            objectName: "karaokeProviderModifiedMark"
            visible: field.modified
            text: "•"
            color: Theme.accent
            font.pixelSize: Theme.fontSize(11)
            Accessible.name: "Karaoke Provider modified"
        }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        DarkField {
            id: codeField
            objectName: "karaokeProviderField"
            Layout.preferredWidth: 74
            Layout.maximumWidth: 90
            maximumLength: 3
            placeholderText: "SC"
            enabled: field.document.loaded === true && !field.busy
            readOnly: !field.writable
            Accessible.name: "Karaoke Provider code"
            Accessible.description: "Optional. One to three letters or digits. Brackets are added by the filename template."
            onTextEdited: field.edited()
            onInputMethodComposingChanged: if (!inputMethodComposing) field.edited()
        }
        ChromeButton {
            objectName: "chooseKaraokeProvider"
            text: "Choose…"
            enabled: field.writable && !field.busy
            onClicked: field.openHelp(true)
        }
        Label {
            objectName: "karaokeProviderName"
            text: field.entry.name ? field.entry.name : field.code !== "" ? "Custom code" : "Optional"
            textFormat: Text.PlainText
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        ChromeButton {
            objectName: "karaokeProviderHelpButton"
            text: "?"
            description: "Provider codes, filename examples and metadata help"
            Accessible.name: "Karaoke Provider help and code reference"
            onClicked: field.openHelp(false)
        }
    }
    Label {
        objectName: "karaokeProviderWarning"
        visible: text !== ""
        text: field.document.karaokeProviderWarning ? String(field.document.karaokeProviderWarning) : ""
        color: Theme.warning
        font.pixelSize: Theme.fontSize(11)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    KaraokeProviderHelp {
        id: help
        document: field.document
        onPicked: code => {
            field.document.setKaraokeProvider(code)
            field.synchronise()
        }
    }
}
