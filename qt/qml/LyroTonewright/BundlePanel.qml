import QtQuick

// The recording bundle's mixer and timeline (still a card).
PanelPlaceholder {
    required property QtObject session
    property var editActions: ({})
    property bool modalOpen: false
    property bool contextOpen: false

    signal saveRequested
    signal exportRequested

    panelName: "Bundle mixer"
    implicitHeight: 320
}
