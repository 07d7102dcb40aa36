import QtQuick

// Transport and spectrum of the loaded file (still a card).
PanelPlaceholder {
    required property QtObject document
    required property QtObject editor
    property string fixedFont: "Monospace"

    panelName: "Playback"
}
