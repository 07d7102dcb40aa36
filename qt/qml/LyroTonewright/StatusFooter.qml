import QtQuick
import QtQuick.Controls

// The document's status line under the Meta workspace (still a card).
PanelPlaceholder {
    required property QtObject document
    property Action saveAction: null

    panelName: "Status"
    implicitHeight: 64
}
