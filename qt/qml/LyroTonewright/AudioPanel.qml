import QtQuick

// The single-file audio editor (still a card). It shares its controls'
// names with the Bundle panel, so only one of the two exists at a time.
PanelPlaceholder {
    required property QtObject editor
    property var editActions: ({})
    property bool autoPrepare: true
    property bool modalOpen: false
    property bool contextOpen: false

    signal exportRequested

    panelName: "Audio editor"
    implicitHeight: 320
}
