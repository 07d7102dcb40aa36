import QtQuick

// The inspector and raw metadata of the loaded file (still a card).
PanelPlaceholder {
    required property QtObject document

    panelName: "Inspector"
}
