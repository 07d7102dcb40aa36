import QtQuick

// The Smart filenames workspace (still a card).
PanelPlaceholder {
    required property QtObject document
    required property QtObject batch
    required property QtObject renamer
    property bool modalOpen: false

    function previewNames() {}
    function selectScope(index) {}

    panelName: "Smart filenames"
}
