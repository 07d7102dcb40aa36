import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "Settings" dialog over the document's settings map: the write guards,
// the rename guards, and playback and appearance. Every change goes through
// document.setSetting at once; there is no apply step.
Dialog {
    id: panel

    required property QtObject document
    readonly property bool busy: document.busy === true
    // The seven write guards, in the order they are shown.
    readonly property var guards: [
        { key: "backupBeforeWrite", label: "Create a complete original backup before writing",
          help: "On by default. A failed backup prevents replacement." },
        { key: "confirmWrite", label: "Confirm changes before writing to the current file",
          help: "On by default. Review the affected fields and backup choice." },
        { key: "confirmBatchWrite", label: "Confirm before applying batch metadata changes",
          help: "On by default. Experienced users can skip the final dialog; preview and file-preservation checks still apply." },
        { key: "verifyAfterWrite", label: "Read back and verify the written file",
          help: "On by default. Large files take longer to verify." },
        { key: "preventEmptyWrite", label: "Block clearing every standard metadata field",
          help: "On by default. Individual fields can still be cleared." },
        { key: "warnCdg", label: "Show a reminder when a paired CDG file is present",
          help: "On by default. Meta does not rename or copy sidecars. Files can rename paired CDG files after preview." },
        { key: "preserveModifiedTime", label: "Preserve the file’s original modification time",
          help: "Off by default. Enable only if your library relies on the original dates." },
    ]

    objectName: "settingsPanel"
    title: "Settings"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    // Wider as the interface font grows beyond its default, so the guard
    // labels stay whole instead of cut short.
    width: Math.min(660 + 20 * Math.max(0, Theme.fontAdjustment - 4), (parent ? parent.width : 700) - 40)
    height: Math.min(700, (parent ? parent.height : 740) - 40)
    padding: 20
    standardButtons: Dialog.Close
    palette.window: Theme.card
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.base: Theme.entry
    palette.button: Theme.card
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.accentText
    background: Rectangle {
        objectName: "settingsBackground"
        color: Theme.card
        radius: 12
        border.color: Theme.border
    }
    Overlay.modal: Rectangle { color: Theme.shadow }
    header: Label {
        text: panel.title
        padding: 20
        bottomPadding: 0
        font.pixelSize: Theme.fontSize(20)
        font.weight: Font.DemiBold
        color: Theme.text
    }

    component Heading: Label {
        Layout.fillWidth: true
        font.pixelSize: Theme.fontSize(18)
        font.weight: Font.DemiBold
        color: Theme.text
        wrapMode: Text.Wrap
    }
    component Note: Label {
        property int size: 11
        Layout.fillWidth: true
        font.pixelSize: Theme.fontSize(size)
        color: Theme.secondary
        wrapMode: Text.Wrap
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 12

            Heading { text: "Metadata write guards" }
            Note {
                size: 13
                text: "Write Metadata affects the current audio file. Backups stay beside it as .tonewright-backup-….bak files and are never deleted automatically."
            }
            Repeater {
                model: panel.guards
                ColumnLayout {
                    required property var modelData
                    spacing: 1
                    Layout.fillWidth: true
                    SettingsCheck {
                        document: panel.document
                        key: parent.modelData.key
                        text: parent.modelData.label
                        enabled: !panel.busy
                        Layout.fillWidth: true
                    }
                    Note {
                        text: parent.modelData.help
                        Layout.leftMargin: 28
                    }
                }
            }
            Note {
                size: 12
                text: "Always enforced: original fingerprint checks, supported-ID3 validation, audio/unknown-frame preservation, atomic replacement, one writer, and no overwriting copy destinations. Symbolic links are refused; hard links are refused for current-file writes on macOS/Linux."
            }

            Heading {
                text: "File rename guards"
                Layout.topMargin: 10
            }
            SettingsCheck {
                document: panel.document
                key: "confirmRename"
                text: "Confirm before renaming files or undoing renames"
                enabled: !panel.busy
                Layout.fillWidth: true
            }
            Note { text: "On by default. Disabling the final dialog still requires a fresh preview and collision/source checks." }
            SettingsCheck {
                document: panel.document
                key: "renamePairedCdg"
                text: "Rename paired CDG files together with audio"
                enabled: !panel.busy
                Layout.fillWidth: true
            }
            Note { text: "On by default. Files keeps extensions and file contents unchanged, refuses collisions and links, and offers Undo Last Rename for this app session. Disabling CDG pairing leaves its old name; the preview warns you." }

            Heading {
                text: "Playback and appearance"
                Layout.topMargin: 10
            }
            // These stay enabled while busy; the document ignores the change.
            SettingsCheck {
                document: panel.document
                key: "showSpectrum"
                text: "Show the live audio spectrum"
                Layout.fillWidth: true
            }
            SettingsCheck {
                document: panel.document
                key: "reducedMotion"
                text: "Reduce motion (disable animated spectrum)"
                Layout.fillWidth: true
            }
            SettingsCheck {
                document: panel.document
                key: "increasedContrast"
                text: "Increase interface contrast"
                Layout.fillWidth: true
            }
            SettingsSlider {
                document: panel.document
                key: "fontAdjustment"
                label: "Interface font size"
                accessibleName: "Interface font size adjustment"
                from: -4
                to: 12
                format: value => (value >= 0 ? "+" : "") + value + " px"
                Layout.fillWidth: true
            }
            Note { text: "Range −4 px to +12 px. ⌘− and ⌘+ adjust the entire interface by 2 px." }
            SettingsSlider {
                document: panel.document
                key: "defaultVolume"
                label: "Default preview volume"
                from: 0
                to: 100
                format: value => value + "%"
                Layout.fillWidth: true
            }
            Note {
                size: 12
                text: "No autoplay. Volume changes affect Tonewright only. Audio device changes pause preview. Metadata edits never resample audio or change CDG timing. ID3v1 trailing fields remain unchanged."
            }
            ChromeButton {
                objectName: "restoreSettingsButton"
                text: "Restore Good Defaults"
                description: "Reset these guards and appearance options; keep filename templates."
                enabled: !panel.busy
                onClicked: panel.document.restoreSettings()
            }
        }
    }
}
