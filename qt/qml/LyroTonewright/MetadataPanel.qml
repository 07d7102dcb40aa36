import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tag editor of the Meta workspace: eleven pages, three behind tabs and
// the rest behind the More menu, and the whole-draft tools. It keeps no
// metadata: it chooses the page, shows the document's verdicts and hands
// every edit to the document.
SurfaceCard {
    id: panel

    required property QtObject document
    readonly property bool compact: width < 650
    property int currentSection: 0
    readonly property var sectionLabels: ["Tags", "Credits", "Values", "Custom", "Artwork", "Raw", "Compatibility",
                                          "ID3v1", "DFF", "Lyrics", "Chapters"]
    // True while a dialog of the panel is open: one of the pages' dialogs
    // (values, custom fields, artwork, lyrics, chapters; their cards hold
    // it false until the pages come), or the provider help and missing tags
    // dialogs. Writable, so the window's tests can stand in for such a
    // dialog.
    property bool modalOpen: valuesPage.modalOpen || customPage.modalOpen || artworkPage.modalOpen
                             || lyricsPage.modalOpen || chaptersPage.modalOpen
                             || tagsPage.providerField.modalOpen || missingTags.visible
    readonly property var primaryPages: [0, 4, 9]
    readonly property bool onPrimaryPage: primaryPages.indexOf(currentSection) >= 0
    readonly property bool loaded: document.loaded === true
    readonly property bool busy: document.busy === true
    readonly property bool frozen: document.metadataFrozen === true

    signal fieldFocusRequested(Item field)

    // The provider help in guide mode, from the filename panel's menu.
    function openProviderHelp() {
        tagsPage.providerField.openHelp(false)
    }

    function focusField(key) {
        const field = tagsPage.fieldFor(key)
        if (!field || busy || typeof document.fieldWritable !== "function" || !document.fieldWritable(key))
            return
        currentSection = 0
        Qt.callLater(() => {
            field.focusEditor()
            panel.fieldFocusRequested(field)
        })
    }

    // The page a newly loaded or re-based file opens on.
    function choosePage() {
        if (document.legacyConversionRequired === true && document.compatibilityStaged !== true)
            currentSection = 6
        else if (document.formatLabel === "DFF")
            currentSection = 8
        else if ((currentSection === 6 && document.compatibilityAvailable !== true)
                 || (currentSection === 7 && document.secondaryAvailable !== true) || currentSection === 8)
            currentSection = 0
    }

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onDocumentChanged() { panel.choosePage() }
    }

    MissingTagsDialog {
        id: missingTags
        document: panel.document
        onEditRequested: key => panel.focusField(key)
    }

    Layout.minimumHeight: implicitHeight

    contentItem: ColumnLayout {
        spacing: Theme.gap

        RowLayout {
            objectName: "metadataTabs"
            property alias currentIndex: panel.currentSection
            spacing: 8
            Layout.fillWidth: true

            MetadataPrimaryTabs {
                id: primaryTabs
                objectName: "metadataPrimaryTabs"
                currentSection: panel.currentSection
                onPageChosen: page => panel.currentSection = page
            }
            ChromeButton {
                id: moreButton
                objectName: "metadataMoreButton"
                text: panel.onPrimaryPage ? "More ▾" : panel.sectionLabels[panel.currentSection] + " ▾"
                enabled: !panel.busy
                Accessible.name: "More metadata pages"
                contentItem: Text {
                    text: moreButton.text
                    font: moreButton.font
                    color: !moreButton.enabled ? Theme.secondary : panel.onPrimaryPage ? Theme.text : Theme.accent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: sectionsMenu.popup(moreButton, 0, moreButton.height)

                Menu {
                    id: sectionsMenu
                    objectName: "metadataSectionsMenu"
                    MenuItem { objectName: "metadataMoreTab"; text: "Credits && Identifiers"; onTriggered: panel.currentSection = 1 }
                    MenuItem { objectName: "metadataValuesTab"; text: "Individual Values"; onTriggered: panel.currentSection = 2 }
                    MenuItem { objectName: "metadataCustomTab"; text: "Custom Fields"; onTriggered: panel.currentSection = 3 }
                    MenuItem { objectName: "metadataRawTab"; text: "Raw Metadata"; onTriggered: panel.currentSection = 5 }
                    MenuItem { objectName: "metadataChaptersTab"; text: "Chapters"; onTriggered: panel.currentSection = 10 }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "metadataCompatibilityTab"
                        text: "ID3 Compatibility"
                        enabled: panel.document.compatibilityAvailable === true
                        onTriggered: panel.currentSection = 6
                    }
                    MenuItem {
                        objectName: "metadataID3v1Tab"
                        text: "ID3v1 Trailer"
                        enabled: panel.document.secondaryAvailable === true
                        onTriggered: panel.currentSection = 7
                    }
                    MenuItem {
                        objectName: "metadataDFFTab"
                        text: "DFF Native Text"
                        enabled: panel.document.formatLabel === "DFF"
                        onTriggered: panel.currentSection = 8
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "metadataFrozenLabel"
                visible: panel.loaded && panel.frozen
                text: panel.document.chapterRepairStaged === true ? "Repair staged" : "Read only"
                color: Theme.warning
                font.pixelSize: Theme.fontSize(11)
            }
            ChromeButton {
                id: toolsButton
                objectName: "metadataToolsButton"
                text: "⋯"
                description: "Metadata actions"
                font.pixelSize: Theme.fontSize(22)
                implicitWidth: 36
                enabled: panel.loaded && !panel.busy
                Accessible.name: "Metadata actions"
                onClicked: toolsMenu.popup(toolsButton, 0, toolsButton.height)

                Menu {
                    id: toolsMenu
                    objectName: "metadataToolsMenu"
                    MenuItem {
                        objectName: "metadataCheckMissingTags"
                        text: "Check Missing Tags…"
                        onTriggered: missingTags.open()
                    }
                    MenuItem {
                        objectName: "providerFromFilename"
                        text: "Use Provider from Filename"
                        enabled: panel.document.karaokeProviderWritable === true
                                 && !panel.document.karaokeProvider && !panel.document.karaokeProviderWarning
                                 && !!panel.document.karaokeProviderSuggestion
                        onTriggered: panel.document.setKaraokeProvider(panel.document.karaokeProviderSuggestion)
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "metadataFromFilename"
                        text: "From Filename"
                        enabled: !panel.frozen
                        onTriggered: panel.document.useFilename()
                    }
                    MenuItem {
                        objectName: "metadataCleanSpacing"
                        text: "Clean Spacing"
                        enabled: !panel.frozen
                        onTriggered: panel.document.cleanSpacing()
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "metadataRevert"
                        text: "Revert Changes"
                        enabled: panel.document.dirty === true
                        onTriggered: panel.document.revert()
                    }
                }
            }
        }

        StackLayout {
            id: stack
            objectName: "metadataStack"
            currentIndex: panel.currentSection
            readonly property int pageHeight: {
                if (panel.currentSection === 10)
                    return 560
                if (panel.currentSection === 6 && panel.document.legacyConversionRequired === true)
                    return 500
                if (panel.currentSection >= 6)
                    return 340
                if (panel.currentSection === 0 && panel.compact)
                    return 420
                return 300
            }
            readonly property int pageMinimum: panel.currentSection >= 6 ? pageHeight : 260
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: pageHeight
            Layout.minimumHeight: pageMinimum

            MetadataTagsPage {
                id: tagsPage
                objectName: "metadataTagsPage"
                document: panel.document
                compact: panel.compact
            }
            MetadataCreditsPage {
                objectName: "metadataCreditsPage"
                document: panel.document
                compact: panel.compact
            }
            // Cards naming the pages that come with their own panels.
            MetadataValuesPanel {
                id: valuesPage
                objectName: "metadataValuesPanel"
                document: panel.document
            }
            MetadataValuesPanel {
                id: customPage
                objectName: "metadataCustomPanel"
                document: panel.document
                customMode: true
            }
            ArtworkPanel {
                id: artworkPage
                objectName: "artworkPanel"
                document: panel.document
            }
            RawMetadataPanel {
                objectName: "rawMetadataPanel"
                document: panel.document
            }
            CompatibilityPanel { document: panel.document }
            SecondaryPanel { document: panel.document }
            DffNativePanel { document: panel.document }
            LyricsPanel {
                id: lyricsPage
                objectName: "lyricsPanel"
                document: panel.document
            }
            ChaptersPanel {
                id: chaptersPage
                objectName: "chaptersPanel"
                document: panel.document
            }
        }
    }
}
