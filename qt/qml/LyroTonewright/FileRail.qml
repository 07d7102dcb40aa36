import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The list of loaded files beside the workspaces. It opens files on click or
// key and, in Meta and Files, doubles as the batch selection; the files and
// the current one belong to the document, the selection to the batch session.
Item {
    id: rail

    required property QtObject document
    required property QtObject batch
    property bool active: true
    property bool alwaysVisible: false
    property bool selectionMode: false
    property string selectionLabel: "Meta"
    property bool navigationAllowed: true
    readonly property var files: document.files || []
    readonly property var selectedPaths: batch.selectedPaths || []
    readonly property bool shown: active && (alwaysVisible || files.length > 1)

    signal batchRequested

    function entryName(entry) {
        return entry && entry.name !== undefined ? String(entry.name) : String(entry)
    }
    function entryPath(entry) {
        return entry && entry.path !== undefined ? String(entry.path) : String(entry)
    }

    objectName: "fileRail"
    implicitWidth: shown ? 208 : 0
    // Stays while the collapse animation still shows some width.
    visible: active && (alwaysVisible || files.length > 1 || width > 0)
    clip: true
    Layout.preferredWidth: implicitWidth
    Layout.minimumWidth: 0
    Layout.fillHeight: true

    // Reduced motion jumps straight to the new width.
    Behavior on implicitWidth {
        enabled: !Theme.reducedMotion
        NumberAnimation {
            duration: 180
            easing.type: Easing.OutCubic
        }
    }

    Surface {
        anchors.fill: parent
        tone: "sunken"
    }

    ColumnLayout {
        x: 12
        y: 12
        width: 184
        height: rail.height - 24
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Files"
                color: Theme.text
                font.pixelSize: Theme.fontSize(17)
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "railFileCount"
                text: rail.files.length
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
            }
        }

        ListView {
            id: list

            objectName: "fileList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            activeFocusOnTab: true
            // Keys move the document, and the list follows it.
            keyNavigationEnabled: false
            highlightFollowsCurrentItem: false
            model: rail.files
            currentIndex: rail.document.currentFileIndex
            Accessible.name: "audio files"
            Accessible.role: Accessible.List
            ScrollBar.vertical: ScrollBar {}

            onCurrentIndexChanged: {
                if (currentIndex >= 0 && currentIndex < count)
                    positionViewAtIndex(currentIndex, ListView.Contain)
            }

            // Taken before the window's shortcuts, so Select All stays silent.
            Keys.onShortcutOverride: event => {
                if (rail.selectionMode && rail.navigationAllowed && event.matches(StandardKey.SelectAll))
                    event.accepted = true
            }
            Keys.onPressed: event => {
                if (!rail.navigationAllowed)
                    return
                if (event.matches(StandardKey.SelectAll)) {
                    if (rail.selectionMode) {
                        rail.batch.selectAll()
                        event.accepted = true
                    }
                    return
                }
                if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
                    return
                switch (event.key) {
                case Qt.Key_Up:
                    rail.document.navigateFiles(-1)
                    break
                case Qt.Key_Down:
                    rail.document.navigateFiles(1)
                    break
                case Qt.Key_Home:
                    rail.document.selectFile(0)
                    break
                case Qt.Key_End:
                    rail.document.selectFile(count - 1)
                    break
                case Qt.Key_Return:
                case Qt.Key_Enter:
                    rail.document.selectFile(currentIndex)
                    break
                default:
                    return
                }
                event.accepted = true
            }

            delegate: ItemDelegate {
                id: row

                required property var modelData
                required property int index
                readonly property string name: rail.entryName(modelData)
                readonly property string path: rail.entryPath(modelData)
                readonly property bool batchSelected: rail.selectedPaths.indexOf(path) >= 0

                width: ListView.view.width
                height: 62
                padding: 9
                enabled: rail.navigationAllowed
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                highlighted: index === rail.document.currentFileIndex
                Accessible.name: name + (highlighted ? ", current file" : "")
                Accessible.description: path
                ToolTip.visible: hovered && list.activeFocus
                ToolTip.delay: 700
                ToolTip.text: path

                onClicked: {
                    list.forceActiveFocus()
                    rail.document.selectFile(index)
                }

                contentItem: RowLayout {
                    spacing: 8
                    CheckBox {
                        objectName: "batchSelect_" + row.index
                        visible: rail.selectionMode
                        checked: row.batchSelected
                        focusPolicy: Qt.NoFocus
                        padding: 0
                        Layout.preferredWidth: 22
                        Accessible.name: "Select " + row.name + " for batch metadata"
                        // The session owns the state; the box only shows it.
                        nextCheckState: () => checkState
                        onClicked: {
                            list.forceActiveFocus()
                            rail.batch.select(row.index, true, false)
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            objectName: "railFileName"
                            text: row.name
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideMiddle
                            color: row.highlighted ? Theme.accent : Theme.text
                            font.pixelSize: Theme.fontSize(12)
                            font.weight: row.highlighted ? Font.Medium : Font.Normal
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "railFileState"
                            text: !row.highlighted ? "Audio" : rail.document.dirty === true ? "Modified" : "Current file"
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(10)
                            Layout.fillWidth: true
                        }
                    }
                }

                background: Rectangle {
                    radius: 7
                    color: row.highlighted || (rail.selectionMode && row.batchSelected) ? Theme.selection
                         : row.hovered ? Theme.card : "transparent"
                    border.width: row.highlighted && list.activeFocus ? 2 : 0
                    border.color: Theme.accent
                }

                MouseArea {
                    objectName: "railRowClick"
                    x: rail.selectionMode ? 40 : 0
                    width: parent.width - x
                    height: parent.height
                    enabled: rail.navigationAllowed
                    onClicked: mouse => {
                        list.forceActiveFocus()
                        const toggle = (mouse.modifiers & Qt.ControlModifier) !== 0
                        const range = (mouse.modifiers & Qt.ShiftModifier) !== 0
                        if (rail.selectionMode)
                            rail.batch.select(row.index, toggle, range)
                        if (!rail.selectionMode || (!toggle && !range))
                            rail.document.selectFile(row.index)
                    }
                }
            }
        }

        Label {
            objectName: "railSelectionCount"
            visible: rail.selectionMode
            text: rail.selectedPaths.length + " selected for " + rail.selectionLabel
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            Layout.fillWidth: true
        }

        ChromeButton {
            objectName: "railBatchButton"
            visible: rail.selectionMode
            enabled: rail.navigationAllowed
            text: rail.selectionLabel === "Files" ? "Use Selected Files" : "Batch Edit…"
            Layout.fillWidth: true
            onClicked: rail.batchRequested()
        }

        Label {
            text: "F1 Previous · F2 Next\nDrop audio files to add"
                  + (rail.selectionMode ? "\nCmd/Ctrl-click · Shift-click" : "")
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(11)
            lineHeight: 1.4
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
