import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The list of loaded files beside the workspaces (still a plain list): it
// shows while more than one file is loaded, or always in Files.
PanelPlaceholder {
    id: rail

    required property QtObject document
    required property QtObject batch
    property bool active: true
    property bool alwaysVisible: false
    property bool selectionMode: false
    property string selectionLabel: "Meta"
    property bool navigationAllowed: true
    readonly property var files: document.files || []

    signal batchRequested

    panelName: "File rail"
    visible: alwaysVisible || files.length > 1
    enabled: active
    Layout.preferredWidth: 208
    Layout.maximumWidth: 208
    Layout.fillHeight: true

    contentItem: ListView {
        objectName: "fileList"
        clip: true
        activeFocusOnTab: true
        model: rail.files
        currentIndex: rail.document.currentFileIndex
        delegate: Label {
            required property var modelData
            width: ListView.view.width
            text: modelData.name !== undefined ? modelData.name : String(modelData)
            color: Theme.text
            elide: Text.ElideMiddle
        }
    }
}
