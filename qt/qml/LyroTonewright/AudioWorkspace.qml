import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Audio workspace: playback and the audio editor for the single file, or
// the bundle header and mixer while a bundle is loaded. The two panels share
// their controls' names, so each sits in a loader and only one exists.
ColumnLayout {
    id: workspace

    required property QtObject document
    required property QtObject audioEditor
    required property QtObject bundle
    property var editActions: ({})
    property bool smokeMode: false
    property string fixedFont: "Monospace"
    property real windowWidth: 1120
    readonly property bool bundleMode: bundle.loaded === true
    readonly property Item panel: bundleMode ? bundleLoader.item : audioLoader.item
    readonly property bool modalOpen: panel ? panel.modalOpen === true : false
    readonly property bool contextOpen: panel ? panel.contextOpen === true : false

    signal exportRequested
    signal saveRequested

    spacing: Theme.gap

    PlaybackPanel {
        visible: !workspace.bundleMode
        document: workspace.document
        editor: workspace.audioEditor
        fixedFont: workspace.fixedFont
        Layout.fillWidth: true
    }
    BundleHeader {
        visible: workspace.bundleMode
        bundle: workspace.bundle
        fixedFont: workspace.fixedFont
        windowWidth: workspace.windowWidth
        Layout.fillWidth: true
    }

    Flickable {
        id: scroll
        objectName: workspace.bundleMode ? "bundleScroll" : "audioScroll"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, workspace.panel ? workspace.panel.implicitHeight : 0)
        ScrollBar.vertical: ScrollBar {}

        Loader {
            id: audioLoader
            active: !workspace.bundleMode
            width: scroll.width
            height: scroll.contentHeight
            sourceComponent: AudioPanel {
                objectName: "audioPanel"
                editor: workspace.audioEditor
                document: workspace.document
                editActions: workspace.editActions
                autoPrepare: !workspace.smokeMode
                onExportRequested: workspace.exportRequested()
            }
        }
        Loader {
            id: bundleLoader
            active: workspace.bundleMode
            width: scroll.width
            height: scroll.contentHeight
            sourceComponent: BundlePanel {
                objectName: "bundlePanel"
                session: workspace.bundle
                editActions: workspace.editActions
                onSaveRequested: workspace.saveRequested()
                onExportRequested: workspace.exportRequested()
            }
        }
    }
}
