import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The card a panel shows until it is built: the panel's name on a surface.
SurfaceCard {
    id: placeholder

    property string panelName: ""

    implicitHeight: 96
    contentItem: Label {
        objectName: "placeholderLabel"
        text: placeholder.panelName
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(15)
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
