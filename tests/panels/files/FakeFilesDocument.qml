import QtQuick

// The document members the Files workspace reads.
QtObject {
    property bool loaded: true
    property string fileName: "01_A.mp3"
    property string filePath: "/music/01_A.mp3"
    property bool dirty: false
    property bool busy: false
    property var files: [{ path: "/music/01_A.mp3", name: "01_A.mp3", folder: "/music" }]
    property var settings: ({ renamePairedCdg: true })
    property var selectedPaths: []
}
