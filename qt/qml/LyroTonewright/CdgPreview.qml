import QtQuick

// The bundle's CD+G graphics (still a card).
PanelPlaceholder {
    required property QtObject session

    panelName: "CD+G preview"
}
