import QtQuick
import QtQuick.Controls

// The window-wide drop target: dropped URLs go to the window's opening road
// (audio files are appended; one ".lyro" folder opens as a bundle). The
// window disables it while a dialog is open or a job runs. In the Files
// workspace a hint shows while a drag is over the window.
DropArea {
    id: area

    required property var window
    property bool hintAllowed: false

    objectName: "fileDropArea"
    onEntered: drag => drag.accepted = drag.hasUrls
    onDropped: drop => {
        if (!drop.hasUrls)
            return
        drop.acceptProposedAction()
        area.window.requestPaths(drop.urls, true)
    }

    Rectangle {
        objectName: "dropHint"
        anchors.fill: parent
        anchors.margins: Theme.padding
        visible: area.containsDrag && area.hintAllowed
        color: Theme.dropHint
        radius: Theme.radius
        border.width: 2
        border.color: Theme.accent

        Label {
            anchors.centerIn: parent
            width: Math.min(520, parent.width - 2 * Theme.padding)
            text: "Drop audio files to add them to Files"
            color: Theme.text
            font.pixelSize: Theme.fontSize(20)
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
