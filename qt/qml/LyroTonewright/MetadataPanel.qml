import QtQuick

// The metadata fields of the loaded file (still a card).
PanelPlaceholder {
    required property QtObject document
    property bool modalOpen: false
    property string currentSection: ""

    signal fieldFocusRequested(Item field)

    function openProviderHelp() {}

    panelName: "Metadata"
}
