import QtQuick
import QtQuick.Controls

// The seven menus over the window's shared actions.
MenuBar {
    id: bar

    required property WindowActions actions

    Menu {
        title: "&File"
        MenuItem { action: bar.actions.openAction }
        MenuItem { action: bar.actions.bundleOpenAction }
        MenuItem { action: bar.actions.saveBundleAction }
        MenuItem { action: bar.actions.saveAction }
        MenuItem { action: bar.actions.manualAction }
        MenuItem { action: bar.actions.writeAction }
        MenuSeparator {}
        MenuItem { action: bar.actions.quitAction }
    }
    Menu {
        title: "&Edit"
        MenuItem { action: bar.actions.undoAction }
        MenuItem { action: bar.actions.redoAction }
        MenuSeparator {}
        MenuItem { action: bar.actions.cutAction }
        MenuItem { action: bar.actions.copyAction }
        MenuItem { action: bar.actions.pasteAction }
        MenuItem { action: bar.actions.selectAllAction }
        MenuSeparator {}
        MenuItem { action: bar.actions.trimAction }
        MenuItem { action: bar.actions.deleteAction }
        MenuItem { action: bar.actions.deselectAction }
    }
    Menu {
        title: "&Audio"
        MenuItem { action: bar.actions.previewSelectionAction }
        MenuItem { action: bar.actions.exportAudioAction }
    }
    Menu {
        title: "&View"
        MenuItem { action: bar.actions.inspectorAction }
        MenuSeparator {}
        MenuItem { action: bar.actions.fullScreenAction }
    }
    Menu {
        title: "&Navigate"
        MenuItem { action: bar.actions.previousFileAction }
        MenuItem { action: bar.actions.nextFileAction }
    }
    Menu {
        title: "&Tools"
        MenuItem { action: bar.actions.vaultAction }
        MenuItem { action: bar.actions.namesAction }
        MenuItem { action: bar.actions.previewNamesAction }
        MenuItem { action: bar.actions.batchAction }
        MenuItem { action: bar.actions.settingsAction }
        MenuItem { action: bar.actions.fromFilenameAction }
        MenuItem { action: bar.actions.cleanSpacingAction }
    }
    Menu {
        title: "&Help"
        MenuItem { action: bar.actions.aboutAction }
    }
}
