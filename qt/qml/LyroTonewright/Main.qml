import QtQuick
import QtQuick.Controls

// The main window. For now it holds the objects main hands over, the title,
// the opening entry and the window state the timeline hand tool reads.
ApplicationWindow {
    id: root

    required property QtObject document
    required property QtObject audioEditor
    required property QtObject batch
    required property QtObject renamer
    required property QtObject bundle
    required property QtObject vaultAccess
    required property var shortcutLabels
    property bool smokeMode: false
    property string fixedFont: "Monospace"

    property int workspaceIndex: 0
    property bool timelinePanHeld: false
    // Stands in for the command guards until the panels and dialogs exist.
    readonly property bool navigationAllowed: !document.busy && !bundle.busy

    width: Math.min(1120, Screen.desktopAvailableWidth - 40)
    height: Math.min(860, Screen.desktopAvailableHeight - 80)
    minimumWidth: 800
    minimumHeight: 640
    color: Theme.window

    title: {
        let text = "Lyro Tonewright"
        if (bundle.loaded)
            text += " — " + bundle.fileName + (bundle.edited ? " •" : "")
        else if (document.loaded)
            text += " — " + document.fileName + (document.dirty ? " •" : "")
        return text
    }

    function requestPaths(urls, append) {
        document.requestFiles(urls, append === true)
    }
}
