import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Audio, Meta and Files tabs; Files is off while a bundle is loaded.
TabBar {
    id: tabs

    property bool compact: false
    property bool bundleLoaded: false

    objectName: "workspaceTabs"
    spacing: 3
    Layout.preferredWidth: compact ? 240 : 330
    background: Surface { tone: "sunken"; radius: 9 }

    WorkspaceTab { objectName: "audioTab"; text: "Audio" }
    WorkspaceTab { objectName: "metaTab"; text: "Meta" }
    WorkspaceTab { objectName: "filesTab"; text: "Files"; enabled: !tabs.bundleLoaded }
}
