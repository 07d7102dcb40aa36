import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One frame of the conversion review: what it is, why it needs a decision
// and the box that decides it.
Surface {
    id: row

    // {row: the change or issue row, issue: the frame's issue or null}
    property var entry: ({ row: {}, issue: null })
    property var actions: []
    property string currentAction: "auto"
    property bool boxEnabled: true
    readonly property var info: entry.row || {}
    readonly property int frameIndex: Number(info.index) || 0
    readonly property string sourceId: info.sourceFrame ? String(info.sourceFrame) : String(info.frame || "")
    readonly property string frameText: info.text ? String(info.text) : ""

    signal decided(string key)

    tone: "sunken"
    radius: 7
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "compatibilityRowHeader"
                text: "#" + (row.frameIndex + 1) + " · " + row.sourceId
                      + (row.info.frame && String(row.info.frame) !== row.sourceId ? " → " + row.info.frame : "")
                color: Theme.text
                font.pixelSize: Theme.fontSize(13)
                font.weight: Font.DemiBold
            }
            Label {
                text: (Number(row.info.bytes) || 0) + " bytes"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(11)
            }
            Item { Layout.fillWidth: true }
            ComboBox {
                objectName: "compatibilityAction" + row.frameIndex
                model: row.actions
                textRole: "text"
                valueRole: "key"
                currentIndex: row.actions.findIndex(item => item.key === row.currentAction)
                enabled: row.boxEnabled
                implicitWidth: 180
                implicitHeight: Theme.controlHeight(32)
                font.pixelSize: Theme.fontSize(12)
                Accessible.name: "Decision for " + (row.info.frame || "") + " frame " + (row.frameIndex + 1)
                onActivated: index => row.decided(row.actions[index].key)
            }
        }
        Label {
            objectName: "compatibilityRowReason"
            text: row.entry.issue ? String(row.entry.issue.reason || "")
                                  : row.info.note ? String(row.info.note)
                                                  : "Converted text uses the selected encoding; other data is retained."
            color: row.entry.issue ? Theme.warning : Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            visible: text !== ""
            text: (row.info.normalization || []).join("\n")
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TextArea {
            objectName: "compatibilityRowText"
            visible: row.frameText !== ""
            text: row.frameText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            clip: true
            color: Theme.text
            font.pixelSize: Theme.fontSize(12)
            Accessible.name: "Original frame values"
            Layout.fillWidth: true
            Layout.preferredHeight: row.frameText.length > 120 ? 100 : 36
            background: Rectangle { color: Theme.entry; radius: 7; border.color: Theme.border }
        }
        Label {
            visible: row.info.reviewLimited === true
            text: "Text is larger than this review can display. Archive retains every original byte; Discard removes the entire frame."
            color: Theme.warning
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
