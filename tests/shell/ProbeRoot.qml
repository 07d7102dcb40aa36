// A stand-in main window that tells, on standard error, what main handed it:
// the report flag, the objects, the document's settings store, the window
// state main chose and the files named on the command line. An editor run
// ends itself once the loop runs.
import QtQuick
import QtQuick.Controls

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
    property string fixedFont: ""

    property int workspaceIndex: 0
    property bool timelinePanHeld: false
    property bool navigationAllowed: true

    function requestPaths(urls, append) {
        console.log("probe requestPaths " + urls.map(u => String(u)).join("|") + " " + typeof append + " " + append)
        Qt.quit()
    }

    onVisibilityChanged: console.log("probe visibility " + root.visibility)

    Component.onCompleted: {
        const objects = [document, audioEditor, batch, renamer, bundle, vaultAccess]
        console.log("probe smokeMode " + smokeMode)
        console.log("probe objects " + objects.every(o => o !== null) + " labels " + Object.keys(shortcutLabels).length
                    + " fixedFont " + (fixedFont.length > 0))
        console.log("probe stored reducedMotion " + document.settings.reducedMotion)
        document.setSetting("reducedMotion", !document.settings.reducedMotion)
    }

    Timer {
        interval: 0
        running: Qt.application.arguments.length === 1
        onTriggered: Qt.quit()
    }
}
