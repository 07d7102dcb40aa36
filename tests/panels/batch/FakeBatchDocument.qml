import QtQuick

// The document members the batch editor reads.
QtObject {
    property bool busy: false
    property var files: [{ path: "/music/a.mp3", name: "a.mp3", folder: "/music" }]
    property var settings: ({ backupBeforeWrite: true, warnCdg: true })
}
