import QtQuick

// The file name and karaoke provider of the loaded file (still a card).
PanelPlaceholder {
    required property QtObject document

    signal providerHelpRequested

    panelName: "Filename"
}
