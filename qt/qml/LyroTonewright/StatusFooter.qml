import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The bottom bar of the Meta workspace: what the document last did in one
// line, Cancel while a job runs, Write Metadata and Save Copy….
Frame {
    id: footer

    required property QtObject document
    required property Action saveAction

    readonly property bool failed: (document.error || "") !== ""
    // The error wins; a dirty draft says so; a written file hides its
    // backup's name (the tool tip keeps it); else the status as it is.
    readonly property string line: {
        if (failed)
            return document.error
        if (document.dirty === true) {
            return document.formatLabel === "DFF" && document.metadataSaveAllowed !== true
                    ? "Review DFF native text before saving" : "Unsaved changes"
        }
        const status = document.status || ""
        return status.startsWith("Metadata written. Original backup:") ? "Metadata written · backup saved" : status
    }

    objectName: "statusFooter"
    padding: 0
    topPadding: 12
    background: Item {
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12

        BusyIndicator {
            objectName: "footerBusy"
            visible: footer.document.busy === true
            running: visible
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
        }
        Label {
            id: statusLine
            objectName: "footerStatus"
            Layout.fillWidth: true
            text: footer.line
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.fontSize(12)
            color: footer.failed ? Theme.error : Theme.secondary
            ToolTip.visible: statusHover.hovered && ToolTip.text !== ""
            ToolTip.text: footer.failed ? footer.document.error : (footer.document.status || "")
            HoverHandler { id: statusHover }
        }
        ChromeButton {
            objectName: "footerCancelButton"
            visible: footer.document.busy === true
            text: "Cancel"
            onClicked: footer.document.cancelOperation()
        }
        ChromeButton {
            objectName: "metaWriteButton"
            text: "Write Metadata"
            description: "Update the current file using the backup and confirmation guards in Settings."
            enabled: footer.document.loaded === true && footer.document.dirty === true
                     && footer.document.metadataSaveAllowed === true && footer.document.busy !== true
            onClicked: footer.document.requestWriteMetadata()
        }
        ChromeButton {
            objectName: "saveCopyButton"
            action: footer.saveAction
            primary: true
            description: "Save a new copy and preserve the original. Choose its name and folder in the save dialog."
        }
    }
}
