import QtQuick
import QtQuick.Controls

// Every command of the window, one Action each, shared by the menu bar, the
// "•••" menu, the panels' context menus and the keys. Edit commands act on
// the focused text item when there is one, else on the workspace's object.
QtObject {
    id: actions

    required property var window
    readonly property QtObject document: window.document
    readonly property QtObject editor: window.activeEditor
    readonly property var textItem: window.textTarget
    readonly property bool nav: window.navigationAllowed
    readonly property bool audio: window.audioCommandsAllowed
    readonly property bool noBundle: !window.bundle.loaded
    readonly property int workspace: window.workspaceIndex
    readonly property bool canCopy: audio && editor.canCopy === true
    // The window takes these keys only in Audio with no text item focused.
    readonly property bool audioKeys: workspace === 0 && textItem === null
    readonly property bool filesUndo: workspace === 2 && textItem === null

    property Action bundleOpenAction: Action {
        text: "Open Lyro Bundle…"
        shortcut: "Ctrl+Alt+O"
        enabled: actions.nav
        onTriggered: actions.window.openBundlePicker()
    }
    property Action openAction: Action {
        text: "Open Audio…"
        shortcut: StandardKey.Open
        enabled: actions.nav
        onTriggered: actions.window.openAudioPicker()
    }
    property Action saveAction: Action {
        text: "Save Copy…"
        shortcut: StandardKey.Save
        enabled: actions.nav && (!actions.noBundle || actions.document.metadataSaveAllowed === true)
        onTriggered: actions.window.showPreferredSave()
    }
    property Action manualAction: Action {
        objectName: "manualSaveAction"
        text: "Save Copy with Different Name…"
        enabled: actions.noBundle && actions.document.metadataSaveAllowed === true && actions.nav
        onTriggered: actions.window.showManualSave()
    }
    property Action writeAction: Action {
        text: "Write Metadata"
        enabled: actions.noBundle && actions.document.loaded === true && actions.document.dirty === true
                 && actions.document.metadataSaveAllowed === true && actions.nav
        onTriggered: actions.document.requestWriteMetadata()
    }
    property Action previousFileAction: Action {
        text: "Previous File"
        shortcut: "F1"
        enabled: actions.noBundle && actions.nav && actions.document.currentFileIndex > 0
        onTriggered: actions.document.navigateFiles(-1)
    }
    property Action nextFileAction: Action {
        objectName: "nextFileAction"
        text: "Next File"
        shortcut: "F2"
        enabled: actions.noBundle && actions.nav && actions.document.currentFileIndex >= 0
                 && actions.document.currentFileIndex < actions.window.fileCount - 1
        onTriggered: actions.document.navigateFiles(1)
    }
    property Action batchAction: Action {
        text: "Batch Metadata…"
        shortcut: "Ctrl+Shift+M"
        enabled: actions.noBundle && actions.workspace === 1 && actions.nav && actions.window.fileCount > 1
        onTriggered: actions.window.openBatchEditor()
    }
    property Action namesAction: Action {
        text: "Smart Filenames…"
        shortcut: "Ctrl+Shift+R"
        enabled: actions.noBundle && actions.nav
        onTriggered: actions.window.workspaceIndex = 2
    }
    property Action previewNamesAction: Action {
        text: "Preview Filename Changes"
        shortcut: actions.workspace === 2 ? "Ctrl+R" : ""
        enabled: actions.noBundle && actions.workspace === 2 && actions.nav && actions.document.loaded === true
        onTriggered: actions.window.previewNames()
    }
    property Action settingsAction: Action {
        text: "Settings…"
        shortcut: "Ctrl+,"
        enabled: actions.nav
        onTriggered: actions.window.openSettings()
    }
    property Action fullScreenAction: Action {
        objectName: "fullScreenAction"
        text: actions.window.visibility === Window.FullScreen ? "Exit Full Screen" : "Enter Full Screen"
        shortcut: Qt.platform.os === "osx" ? "Meta+Ctrl+F" : "F11"
        enabled: actions.nav
        onTriggered: actions.window.toggleFullScreen()
    }
    property Action inspectorAction: Action {
        text: "Show Inspector"
        checkable: true
        checked: actions.window.inspectorVisible
        onTriggered: actions.window.inspectorVisible = !actions.window.inspectorVisible
    }
    property Action undoAction: Action {
        text: actions.filesUndo ? "Undo Last Rename…" : "Undo"
        shortcut: StandardKey.Undo
        enabled: actions.textItem ? actions.textItem.canUndo === true
                 : actions.workspace === 2 ? actions.nav && actions.window.renamer.canUndo === true
                 : actions.audio && actions.editor.canUndo === true
        onTriggered: {
            if (actions.textItem)
                actions.textItem.undo()
            else if (actions.workspace === 2)
                actions.window.renamer.reviewUndo()
            else
                actions.editor.undo()
        }
    }
    property Action redoAction: Action {
        text: "Redo"
        shortcut: Qt.platform.os === "osx" ? "Ctrl+Shift+Z" : StandardKey.Redo
        enabled: actions.textItem ? actions.textItem.canRedo === true : actions.audio && actions.editor.canRedo === true
        onTriggered: actions.textItem ? actions.textItem.redo() : actions.editor.redo()
    }
    property Action cutAction: Action {
        objectName: "audioCutAction"
        text: "Cut"
        shortcut: StandardKey.Cut
        enabled: actions.textItem ? actions.textItem.readOnly !== true && actions.textItem.selectedText !== ""
                                  : actions.canCopy
        onTriggered: actions.textItem ? actions.textItem.cut() : actions.editor.cut()
    }
    property Action copyAction: Action {
        objectName: "audioCopyAction"
        text: "Copy"
        shortcut: StandardKey.Copy
        enabled: actions.textItem ? actions.textItem.selectedText !== "" : actions.canCopy
        onTriggered: actions.textItem ? actions.textItem.copy() : actions.editor.copySelection()
    }
    property Action pasteAction: Action {
        objectName: "audioPasteAction"
        text: "Paste"
        shortcut: StandardKey.Paste
        enabled: actions.textItem ? actions.textItem.readOnly !== true
                                  : actions.audio && actions.editor.canPaste === true
        onTriggered: actions.textItem ? actions.textItem.paste() : actions.editor.paste()
    }
    property Action selectAllAction: Action {
        text: "Select All"
        shortcut: StandardKey.SelectAll
        enabled: actions.textItem !== null || actions.window.fileListFocused || actions.audio
        onTriggered: {
            if (actions.textItem)
                actions.textItem.selectAll()
            else if (actions.window.fileListFocused)
                actions.window.batch.selectAll()
            else
                actions.editor.select(0, actions.editor.outputDuration)
        }
    }
    property Action trimAction: Action {
        objectName: "audioTrimAction"
        text: "Trim to Selection"
        shortcut: actions.audioKeys ? "Ctrl+T" : ""
        enabled: actions.canCopy
        onTriggered: actions.editor.trim()
    }
    property Action deleteAction: Action {
        text: "Delete Selection"
        enabled: actions.canCopy
        onTriggered: actions.editor.removeSelection()
    }
    property Action deselectAction: Action {
        text: "Deselect"
        shortcut: actions.audioKeys ? "Ctrl+Shift+A" : ""
        enabled: actions.canCopy
        onTriggered: actions.editor.select(actions.editor.timelinePosition, actions.editor.timelinePosition)
    }
    property Action previewSelectionAction: Action {
        objectName: "previewSelectionAction"
        text: "Preview Selection"
        enabled: actions.canCopy
        onTriggered: actions.editor.previewSelection()
    }
    property Action exportAudioAction: Action {
        text: "Export Audio…"
        shortcut: actions.audioKeys ? "Ctrl+Shift+E" : ""
        enabled: actions.audio
        onTriggered: actions.window.openAudioExport()
    }

    // Commands only the menus offer.
    property Action saveBundleAction: Action {
        text: "Save Bundle Copy…"
        enabled: !actions.noBundle && actions.nav
        onTriggered: actions.window.saveBundle()
    }
    property Action quitAction: Action {
        text: "Quit"
        shortcut: StandardKey.Quit
        onTriggered: actions.window.close()
    }
    property Action vaultAction: Action {
        text: "Encrypted Sessions…"
        enabled: actions.nav
        onTriggered: actions.window.vaultAccess.openWindow()
    }
    readonly property bool fieldsEditable: actions.noBundle && actions.workspace === 1 && actions.nav
                                           && actions.document.loaded === true
                                           && actions.document.metadataFrozen !== true
    property Action fromFilenameAction: Action {
        text: "From Filename"
        enabled: actions.fieldsEditable
        onTriggered: actions.document.useFilename()
    }
    property Action cleanSpacingAction: Action {
        text: "Clean Spacing"
        enabled: actions.fieldsEditable
        onTriggered: actions.document.cleanSpacing()
    }
    property Action aboutAction: Action {
        text: "About Lyro Tonewright"
        onTriggered: actions.window.openAbout()
    }
}
