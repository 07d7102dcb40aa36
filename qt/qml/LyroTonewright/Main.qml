import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main window: the objects main hands over, the workspaces, the shared
// actions and their guards, and the switch between one file and a bundle.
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
    property bool inspectorVisible: true
    property bool restoreMaximized: true
    property bool allowClose: false
    property var bundlePending: null
    property url requestedBundle
    property url manualSaveSuggestion

    readonly property bool bundleLoaded: bundle.loaded === true
    readonly property QtObject activeEditor: bundleLoaded ? bundle : audioEditor
    readonly property var textTarget: {
        const item = activeFocusItem
        return item && typeof item.selectAll === "function" && item.text !== undefined ? item : null
    }
    // The file rail's list, or a row of it, holds the focus.
    readonly property bool fileListFocused: {
        if (workspaceIndex === 0)
            return false
        for (let item = activeFocusItem; item; item = item.parent) {
            if (item.objectName === "fileList")
                return true
        }
        return false
    }
    readonly property int fileCount: document.files ? document.files.length : 0
    readonly property bool dialogOpen: pickers.anyVisible || bundleUnsaved.visible || bundleError.visible
                                       || about.visible || settingsPanel.visible || batchEditor.visible
                                       || audioUnsaved.visible || unsaved.visible || writeConfirm.visible
    // A dialog of the window or of a panel is up.
    readonly property bool modalShown: dialogOpen || filesPanel.modalOpen || batchEditor.confirming === true
                                       || audioWorkspace.modalOpen || metaWorkspace.modalOpen
    readonly property bool baseCommandsAllowed: !modalShown && document.busy !== true && bundle.busy !== true
    readonly property bool navigationAllowed: baseCommandsAllowed && !audioWorkspace.contextOpen
    readonly property bool audioCommandsAllowed: baseCommandsAllowed && workspaceIndex === 0
                                                 && activeEditor.ready === true
    readonly property var audioActions: ({
        labels: shortcutLabels,
        trim: windowActions.trimAction,
        cut: windowActions.cutAction,
        copy: windowActions.copyAction,
        paste: windowActions.pasteAction,
        remove: windowActions.deleteAction,
        undo: windowActions.undoAction,
        redo: windowActions.redoAction,
        selectAll: windowActions.selectAllAction,
        deselect: windowActions.deselectAction,
        previewSelection: windowActions.previewSelectionAction,
        exportAudio: windowActions.exportAudioAction
    })

    width: Math.min(1120, Screen.desktopAvailableWidth - 40)
    height: Math.min(860, Screen.desktopAvailableHeight - 80)
    minimumWidth: 800
    minimumHeight: 640
    color: Theme.window
    font.pixelSize: Theme.fontSize(13)
    palette.window: Theme.card
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.base: Theme.entry
    palette.button: Theme.card
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.accentText

    title: {
        let text = "Lyro Tonewright"
        if (bundleLoaded)
            text += " — " + bundle.fileName + (bundle.edited ? " •" : "")
        else if (document.loaded)
            text += " — " + document.fileName + (document.dirty ? " •" : "")
        return text
    }

    Binding { target: Theme; property: "highContrast"; value: root.document.settings.increasedContrast === true }
    Binding { target: Theme; property: "reducedMotion"; value: root.document.settings.reducedMotion === true }
    Binding {
        target: Theme
        property: "fontAdjustment"
        when: root.document.settings.fontAdjustment !== undefined
        value: root.document.settings.fontAdjustment
    }

    // Opening: one ".lyro" folder alone opens as a bundle; audio files go to
    // the document once the bundle, if any, has been left.
    function requestPaths(urls, append) {
        const list = urls ? Array.from(urls) : []
        if (list.length === 0)
            return
        const bundles = list.filter(url => {
            let text = String(url)
            if (text.endsWith("/"))
                text = text.slice(0, -1)
            return text.toLowerCase().endsWith(".lyro")
        }).length
        if (bundles === 1 && list.length === 1)
            requestBundle(list[0])
        else if (bundles > 0)
            bundle.report("Open one Lyro bundle at a time.")
        else
            leaveBundle(() => document.requestFiles(list, append === true))
    }

    function leaveBundle(next) {
        if (bundle.busy)
            return
        if (bundle.loaded && bundle.edited) {
            bundlePending = next
            bundleUnsaved.open()
            return
        }
        bundle.close()
        if (next)
            next()
    }

    function requestBundle(url) {
        leaveBundle(() => {
            requestedBundle = url
            document.requestExternalNavigation()
        })
    }

    function runBundlePending() {
        const step = bundlePending
        bundlePending = null
        bundle.close()
        if (step)
            step()
    }

    function saveBundle() {
        if (!smokeMode)
            pickers.bundleSaveDialog.open()
    }

    function showManualSave() {
        manualSaveSuggestion = document.suggestedCopyUrl()
        if (smokeMode)
            return
        pickers.saveDialog.selectedFile = manualSaveSuggestion
        pickers.saveDialog.open()
    }

    function showPreferredSave() {
        if (bundleLoaded)
            saveBundle()
        else if (document.filenamePreview !== undefined && document.filenamePreview !== "")
            document.requestSaveFilenameAs()
        else
            showManualSave()
    }

    function adjustFont(delta) {
        const current = Number(document.settings.fontAdjustment)
        document.setSetting("fontAdjustment", Math.max(-4, Math.min(12, current + delta)))
    }

    function toggleFullScreen() {
        if (visibility === Window.FullScreen) {
            if (restoreMaximized)
                showMaximized()
            else
                showNormal()
        } else {
            restoreMaximized = visibility === Window.Maximized
            showFullScreen()
        }
    }

    function updateVisualizer() {
        const width = root.width - (fileCount > 1 ? 220 : 0)
        document.setVisualizerVisible(visible && visibility !== Window.Minimized && width >= 932)
    }

    function openBundlePicker() { pickers.bundleOpenDialog.open() }
    function openAudioPicker() { pickers.openDialog.open() }
    function openAudioExport() { pickers.audioExport.open() }
    function openSettings() { settingsPanel.open() }
    function openAbout() { about.open() }
    function openBatchEditor() { batchEditor.open() }
    function previewNames() { filesPanel.previewNames() }

    // The close handshake: the window stays until the document approves.
    // While a dialog is up, a close is refused and not remembered, so no
    // second question opens over the first.
    onClosing: close => {
        if (allowClose)
            return
        close.accepted = false
        if (!modalShown)
            leaveBundle(() => document.requestClose())
    }

    onVisibleChanged: updateVisualizer()
    onVisibilityChanged: updateVisualizer()
    onWidthChanged: updateVisualizer()

    Connections {
        target: root.document
        function onExternalNavigationApproved() {
            root.document.stopPlayback()
            root.workspaceIndex = 0
            root.bundle.open(root.requestedBundle)
        }
        function onFilesChanged() { root.updateVisualizer() }
        function onUnsavedChanges() {
            // A question already up is the answer to this one too.
            if (audioUnsaved.visible || unsaved.visible)
                return
            if (root.audioEditor.edited === true)
                audioUnsaved.open()
            else
                unsaved.open()
        }
        function onSaveCopyRequested() { root.showPreferredSave() }
        function onSaveFilenameAsRequested(suggested) {
            if (root.smokeMode)
                return
            pickers.saveDialog.selectedFile = suggested
            pickers.saveDialog.open()
        }
        function onWriteConfirmationRequested(review) {
            writeConfirm.review = review
            writeConfirm.open()
        }
        function onCloseApproved() {
            root.allowClose = true
            Qt.callLater(root.close)
        }
    }

    Connections {
        target: root.bundle
        function onOpened() { root.workspaceIndex = 0 }
        function onOperationFinished(kind, ok) {
            if (kind === "open" && !ok)
                bundleError.open()
            else if (kind === "save" && ok && root.bundlePending)
                root.runBundlePending()
        }
    }

    WindowActions { id: windowActions; window: root }
    menuBar: MainMenuBar { actions: windowActions }

    Shortcut {
        sequence: "Escape"
        enabled: root.visibility === Window.FullScreen && root.navigationAllowed
        onActivated: root.toggleFullScreen()
    }
    Shortcut { sequences: [StandardKey.Close]; onActivated: root.close() }
    Shortcut {
        sequences: [StandardKey.ZoomIn]
        context: Qt.ApplicationShortcut
        onActivated: root.adjustFont(2)
    }
    Shortcut {
        sequences: [StandardKey.ZoomOut]
        context: Qt.ApplicationShortcut
        onActivated: root.adjustFont(-2)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: Theme.padding
        z: Theme.contentLayer
        spacing: Theme.gap

        FileRail {
            document: root.document
            batch: root.batch
            active: !root.bundleLoaded
            alwaysVisible: root.workspaceIndex === 2
            selectionMode: root.workspaceIndex !== 0
            selectionLabel: root.workspaceIndex === 2 ? "Files" : "Meta"
            navigationAllowed: root.navigationAllowed
            onBatchRequested: {
                if (root.workspaceIndex === 2)
                    filesPanel.selectScope(1)
                else
                    batchEditor.open()
            }
        }

        ColumnLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.fillHeight: true

            WindowHeader {
                id: header
                actions: windowActions
                compact: root.width < 1000
                bundleLoaded: root.bundleLoaded
                Layout.fillWidth: true
                currentIndex: root.workspaceIndex
                onCurrentIndexChanged: root.workspaceIndex = currentIndex
            }
            // Every body keeps the workspace's size while hidden, so each
            // shows laid out at once when its tab is chosen.
            StackLayout {
                currentIndex: root.workspaceIndex
                Layout.fillWidth: true
                Layout.fillHeight: true

                AudioWorkspace {
                    id: audioWorkspace
                    document: root.document
                    audioEditor: root.audioEditor
                    bundle: root.bundle
                    editActions: root.audioActions
                    smokeMode: root.smokeMode
                    fixedFont: root.fixedFont
                    windowWidth: root.width
                    onExportRequested: root.openAudioExport()
                    onSaveRequested: root.saveBundle()
                }
                MetaWorkspace {
                    id: metaWorkspace
                    document: root.document
                    inspectorVisible: root.inspectorVisible
                    saveAction: windowActions.saveAction
                    bundleLoaded: root.bundleLoaded
                }
                FilesPanel {
                    id: filesPanel
                    objectName: "filesPanel"
                    document: root.document
                    batch: root.batch
                    renamer: root.renamer
                }
            }
        }
    }

    FilePickers { id: pickers; objectName: "filePickers"; window: root }
    BundleUnsavedDialog {
        id: bundleUnsaved
        onForgetRequested: root.bundlePending = null
        onDiscardRequested: root.runBundlePending()
        onSaveRequested: root.saveBundle()
    }
    BundleErrorDialog { id: bundleError; bundle: root.bundle }
    AboutDialog { id: about }
    SettingsPanel { id: settingsPanel; document: root.document }
    AudioUnsavedDialog {
        id: audioUnsaved
        document: root.document
        editor: root.audioEditor
        onExportRequested: root.openAudioExport()
    }
    UnsavedDialog { id: unsaved; document: root.document }
    WriteConfirmation { id: writeConfirm; document: root.document }
    FileDropArea {
        // The scene's root, not the content item: files dropped on the menu
        // bar are the window's too.
        parent: root.contentItem.parent
        anchors.fill: parent
        z: Theme.chromeLayer
        window: root
        enabled: root.navigationAllowed
        hintAllowed: root.workspaceIndex === 2
    }
    BatchEditor {
        id: batchEditor
        batch: root.batch
        document: root.document
        parent: Overlay.overlay
        anchors.centerIn: parent
    }
}
