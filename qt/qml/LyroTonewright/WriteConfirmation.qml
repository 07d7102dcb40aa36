import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The last step before the current file is rewritten in place: which file,
// each changed field with its new value (the old one on hover), the backup
// and the paired CD+G file. Any rejection also drops a pending open, close
// or navigation; the draft stays.
Dialog {
    id: dialog

    required property QtObject document
    property var review: ({})
    property bool pathExpanded: false
    readonly property var changes: review && review.changes ? review.changes : []
    readonly property string fileName: review && review.fileName ? String(review.fileName) : ""
    readonly property string folder: review && review.folder ? String(review.folder) : ""
    readonly property string path: review && review.path ? String(review.path) : ""

    function shown(text) {
        return text === undefined || text === null || String(text) === "" ? "(Empty)" : String(text)
    }

    objectName: "writeConfirmation"
    title: "Write metadata?"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(520, (parent ? parent.width : 568) - 48)
    padding: 24
    // Never by a click outside: a stray click must not cancel the write.
    closePolicy: Popup.CloseOnEscape
    header: Item {}
    background: Rectangle {
        color: Theme.card
        radius: 18
        border.color: Theme.border
        border.width: 1
    }
    Overlay.modal: Rectangle { color: Theme.shadow }

    onOpened: {
        pathExpanded = false
        cancelButton.forceActiveFocus()
    }
    // "Write Metadata" closes first, which is not a rejection; everything
    // else that ends the dialog is.
    onRejected: {
        document.cancelWriteMetadata()
        document.cancelPending()
    }

    Shortcut {
        sequence: "Ctrl+."
        enabled: dialog.visible
        onActivated: dialog.reject()
    }

    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            Rectangle {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                Layout.alignment: Qt.AlignTop
                radius: 10
                color: Theme.entry
                Image {
                    anchors.fill: parent
                    source: "qrc:/branding/Tonewright.png"
                    sourceSize: Qt.size(44, 44)
                    fillMode: Image.PreserveAspectFit
                }
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    objectName: "writeTitle"
                    text: "Write metadata?"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(18)
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "writeSummary"
                    text: dialog.changes.length === 1 ? "Update 1 field in the current file."
                                                      : "Update " + dialog.changes.length + " fields in the current file."
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(13)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle {
            objectName: "writeTarget"
            color: Theme.entry
            radius: 10
            Layout.fillWidth: true
            implicitHeight: target.implicitHeight + 24
            ColumnLayout {
                id: target
                anchors.fill: parent
                anchors.margins: 12
                spacing: 5
                Label {
                    id: fileLabel
                    objectName: "writeTargetFilename"
                    text: dialog.fileName
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(14)
                    font.weight: Font.Medium
                    // Qt elides only the last line of wrapped text.
                    maximumLineCount: 2
                    wrapMode: Text.WrapAnywhere
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Accessible.name: "File: " + text
                    HoverHandler { id: fileHover }
                    ToolTip.visible: fileHover.hovered && text !== ""
                    ToolTip.text: text
                }
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Image {
                        source: "qrc:/icons/open.svg"
                        sourceSize: Qt.size(15, 15)
                        Layout.preferredWidth: 15
                        Layout.preferredHeight: 15
                        opacity: 0.7
                    }
                    Label {
                        objectName: "writeTargetFolder"
                        text: dialog.folder
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.pixelSize: Theme.fontSize(12)
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                        Accessible.name: "Folder: " + dialog.path
                        HoverHandler { id: folderHover }
                        ToolTip.visible: folderHover.hovered && dialog.path !== ""
                        ToolTip.text: dialog.path
                    }
                    Button {
                        id: disclosure
                        objectName: "writePathDisclosure"
                        flat: true
                        text: dialog.pathExpanded ? "Hide Path" : "Show Path"
                        font.pixelSize: Theme.fontSize(12)
                        implicitHeight: Theme.controlHeight(28)
                        Accessible.name: text
                        contentItem: Text {
                            text: disclosure.text
                            font: disclosure.font
                            color: Theme.accent
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: dialog.pathExpanded = !dialog.pathExpanded
                    }
                }
                // A Flickable rather than a ScrollView: the wrapping text
                // area takes the flickable's width instead of offering its own.
                Flickable {
                    objectName: "writeFullPathScroll"
                    visible: dialog.pathExpanded
                    clip: true
                    contentWidth: width
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(72, fullPath.implicitHeight)
                    ScrollBar.vertical: ScrollBar {}
                    TextArea.flickable: TextArea {
                        id: fullPath
                        objectName: "writeFullPath"
                        text: dialog.path
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        padding: 0
                        font.pixelSize: Theme.fontSize(12)
                        color: Theme.secondary
                        background: null
                        Accessible.name: "Full file path"
                    }
                }
            }
        }

        ScrollView {
            id: changeScroll
            objectName: "writeChangeScroll"
            contentWidth: availableWidth
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(180, changeList.implicitHeight)
            ColumnLayout {
                id: changeList
                objectName: "writeChangeList"
                width: changeScroll.availableWidth
                spacing: 12
                Repeater {
                    model: dialog.changes
                    ColumnLayout {
                        id: change
                        required property var modelData
                        required property int index
                        readonly property string after: dialog.shown(modelData.after)
                        objectName: "writeChange_" + index
                        spacing: 2
                        Layout.fillWidth: true
                        Accessible.name: String(modelData.label) + ": " + after
                        HoverHandler { id: changeHover }
                        ToolTip.visible: changeHover.hovered
                        ToolTip.text: "Previous: " + dialog.shown(modelData.before)
                        Label {
                            text: change.modelData.label ? String(change.modelData.label) : ""
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(12)
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "writeChangeValue"
                            text: change.after
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.pixelSize: Theme.fontSize(13)
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        Label {
            objectName: "writeBackupLine"
            text: dialog.review && dialog.review.backup === true
                  ? "A complete backup will be kept beside the audio file."
                  : "Backup is off. This write replaces the current file."
            color: dialog.review && dialog.review.backup === true ? Theme.secondary : Theme.warning
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "writeCdgReminder"
            visible: dialog.review && dialog.review.cdgReminder === true
            text: "Paired CDG stays unchanged. Save Copy doesn’t copy the sidecar."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 8
            Layout.topMargin: 4
            Layout.alignment: Qt.AlignRight
            ChromeButton {
                id: cancelButton
                objectName: "cancelMetaWriteButton"
                text: "Cancel"
                implicitHeight: Theme.controlHeight(32)
                font.pixelSize: Theme.fontSize(13)
                onClicked: dialog.reject()
            }
            ChromeButton {
                objectName: "confirmMetaWriteButton"
                text: "Write Metadata"
                primary: true
                implicitHeight: Theme.controlHeight(32)
                font.pixelSize: Theme.fontSize(13)
                onClicked: {
                    dialog.close()
                    dialog.document.confirmWriteMetadata()
                }
            }
        }
    }
}
