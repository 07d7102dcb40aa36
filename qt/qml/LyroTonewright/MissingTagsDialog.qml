import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Which of the six common tags are blank in the current draft, each with a
// way to its field. The list follows the draft while the dialog is open.
Dialog {
    id: dialog

    required property QtObject document
    readonly property var commonTags: [
        { key: "title", label: "Title" }, { key: "artist", label: "Artist" }, { key: "album", label: "Album" },
        { key: "year", label: "Year" }, { key: "track", label: "Track" }, { key: "genre", label: "Genre" },
    ]
    readonly property var missingTags: {
        if (document.loaded !== true)
            return []
        const fields = document.fields ? document.fields : ({})
        return commonTags.filter(tag => {
            const value = fields[tag.key]
            return value === undefined || value === null || String(value).trim() === ""
        })
    }
    property string editKey: ""

    signal editRequested(string fieldKey)

    objectName: "missingTagsDialog"
    title: "Missing tags"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 460) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape
    header: Item {}
    background: Rectangle {
        color: Theme.card
        radius: 14
        border.color: Theme.border
        border.width: 1
    }
    Overlay.modal: Rectangle { color: Theme.shadow }

    onOpened: {
        editKey = ""
        doneButton.forceActiveFocus()
    }
    // The field is focused once the dialog's own focus handling is over.
    onClosed: {
        const key = editKey
        if (key !== "")
            Qt.callLater(() => dialog.editRequested(key))
    }

    footer: DialogButtonBox {
        background: Item {}
        padding: 20
        topPadding: 0
        ChromeButton {
            id: doneButton
            objectName: "missingTagsDone"
            text: "Done"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            text: dialog.title
            color: Theme.text
            font.pixelSize: Theme.fontSize(17)
            font.weight: Font.DemiBold
            Layout.fillWidth: true
        }
        Label {
            objectName: "missingTagsSummary"
            text: dialog.missingTags.length > 0
                  ? dialog.missingTags.length + " of 6 common tags are blank in this draft."
                  : "All 6 common tags are filled."
            color: Theme.text
            font.pixelSize: Theme.fontSize(14)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "missingTagsNote"
            text: "Title, Artist, Album, Year, Track and Genre. These tags are optional; Comment is not checked."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Repeater {
            model: dialog.missingTags
            RowLayout {
                id: row
                required property var modelData
                // fieldWritable() is a call: the reads above it make the
                // binding follow the draft and the freeze.
                readonly property bool writable: {
                    dialog.document.fields
                    dialog.document.metadataFrozen
                    return typeof dialog.document.fieldWritable === "function"
                           && dialog.document.fieldWritable(modelData.key) === true
                }
                objectName: "missingTagRow_" + modelData.key
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: row.modelData.label
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(13)
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "missingTagReadOnly_" + row.modelData.key
                    visible: !row.writable
                    text: "Read only"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
                ChromeButton {
                    objectName: "missingTagEdit_" + row.modelData.key
                    text: "Edit"
                    implicitHeight: Theme.controlHeight(30)
                    font.pixelSize: Theme.fontSize(12)
                    enabled: row.writable && dialog.document.busy !== true
                    Accessible.name: "Edit " + row.modelData.label
                    onClicked: {
                        dialog.editKey = row.modelData.key
                        dialog.close()
                    }
                }
            }
        }
    }
}
