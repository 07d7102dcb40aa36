// A coloured dot and its name, for the landscape's temperature legend.
import QtQuick
import QtQuick.Controls
import LyroKinet

Row {
    id: legendDot
    property color colorValue
    property string label
    spacing: 5
    Rectangle {
        width: 9
        height: 9
        radius: 4.5
        anchors.verticalCenter: parent.verticalCenter
        color: legendDot.colorValue
    }
    Label {
        text: legendDot.label
        color: Theme.textSoft
        font.pixelSize: Theme.captionSize
    }
}
