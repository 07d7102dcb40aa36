import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The guide to provider codes and filenames, and the searchable catalogue
// of known providers; in choosing mode a code can be picked from it.
WindowDialog {
    id: dialog

    required property QtObject document
    property bool choosing: false
    readonly property var providers: document.karaokeProviders ? document.karaokeProviders : []
    readonly property var matches: {
        const needle = searchField.text.toLowerCase()
        return providers.filter(entry => (String(entry.name) + " " + String(entry.code)).toLowerCase()
                                .indexOf(needle) >= 0)
    }
    readonly property bool canUse: document.karaokeProviderWritable === true && document.busy !== true
    readonly property var guide: [
        { title: "Identify the recording",
          body: "Choose the company or label that made this karaoke version. Sound Choice is SC, Sunfly is SF and SBI is SBI. A shop or streaming service may carry several labels; use the actual recording label when you know it. Leave this field empty if uncertain." },
        { title: "Codes stay short",
          body: "Use 1–3 ASCII letters or digits. Tonewright stores uppercase codes without brackets. Unknown custom codes are allowed. Catalog code, Community code and Brand entries have supporting sources. Tonewright aliases are local naming choices, not claims of an industry standard. The reference includes major English-language labels, legacy catalogs and selected regional systems/services, not every producer worldwide." },
        { title: "Put [SC] in a filename",
          body: "Expand Format above Meta. Choose Artist – Title [Provider], or type %a - %t [%p]. %p, %provider% and %karaokeprovider% all insert the short code. For example: Example Artist - Example Title [SC].mp3. [%p] %a - %t puts it first. Brackets are literal characters; they are not Winamp optional groups. A missing provider causes a preview error instead of empty brackets." },
        { title: "Write tags and rename separately",
          body: "Editing Provider changes only the draft. Write Metadata updates the current file through confirmation, backup and verification guards. Save Copy writes the draft to a new file and uses the chosen filename template. Files → Smart Filenames can use the same template on current, selected or all loaded files after provider tags have been saved. Review the per-file preview and confirmation. Existing collision/source guards remain mandatory." },
        { title: "Preserve karaoke pairs",
          body: "Renaming an audio filename does not update CDG lyrics. In Files, leave paired-CDG renaming on so an existing audio/CDG pair keeps the same base name. Meta Save Copy does not copy standalone CDG sidecars. Save Lyro Bundle copies through the bundle workflow." },
        { title: "Import a filename suggestion",
          body: "Meta → ⋯ → Use Provider from Filename is available only for an empty writable Provider and one recognized bracketed code. It stages a suggestion for review; opening a file never writes a provider automatically. Multiple brackets, unknown codes and full disc IDs such as SC8125-01 are not inferred. Disc/track identifiers belong in Catalog number and Track, not the three-character Provider field." },
        { title: "How the metadata is stored",
          body: "Tonewright uses custom text named KARAOKE_PROVIDER. This is an Tonewright convention, not a universal tag standard: ID3 uses TXXX, Vorbis/APE use a named text item, MP4 uses com.apple.iTunes freeform text, and supported ASF/CAF adapters use their native custom text. Formats without safe custom editing stay read only. Invalid or multiple existing provider values stay preserved and need review in More → Custom Fields. Clearing the field removes only this custom item." },
        { title: "A source label is not a license",
          body: "A provider code identifies your chosen source/version. It does not prove ownership, authenticate a file, grant playback rights or download tracks. Catalogs and services change over time; follow the linked sources for current details. The researched reference is dated 2026-10-04." },
    ]

    signal picked(string code)

    objectName: "karaokeProviderHelp"
    title: choosing ? "Choose a Karaoke Provider" : "Karaoke Provider help"
    width: Math.min(650, (parent ? parent.width : 690) - 40)
    height: Math.min(590, (parent ? parent.height : 650) - 60)
    closePolicy: Popup.CloseOnEscape

    onOpened: {
        tabs.currentIndex = choosing ? 1 : 0
        searchField.text = ""
        if (choosing)
            searchField.forceActiveFocus()
        else
            doneButton.forceActiveFocus()
    }

    footer: DialogButtonBox {
        background: Item {}
        ChromeButton {
            id: doneButton
            objectName: "providerHelpDone"
            text: "Done"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    // The tabs in the finish of the metadata panel's own.
    component HelpTab: TabButton {
        id: tab
        implicitHeight: Theme.controlHeight(34)
        font.pixelSize: Theme.fontSize(13)
        font.weight: checked ? Font.DemiBold : Font.Normal
        hoverEnabled: true
        contentItem: Text {
            text: tab.text
            font: tab.font
            color: tab.checked ? Theme.accent : Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 8
            visible: tab.checked || tab.hovered || tab.activeFocus
            color: tab.checked ? Theme.selection : Theme.entry
            border.width: tab.activeFocus ? 2 : 0
            border.color: Theme.accent
        }
    }

    TabBar {
        id: tabs
        objectName: "providerHelpTabs"
        spacing: 6
        background: Item {}
        Layout.fillWidth: true
        HelpTab { objectName: "providerGuideTab"; text: "Guide" }
        HelpTab { objectName: "providerCodesTab"; text: "Provider codes" }
    }
    StackLayout {
        currentIndex: tabs.currentIndex
        Layout.fillWidth: true
        Layout.fillHeight: true

        ScrollView {
            id: guideScroll
            objectName: "providerGuide"
            contentWidth: availableWidth
            ColumnLayout {
                width: guideScroll.availableWidth
                spacing: 14
                Repeater {
                    model: dialog.guide
                    ColumnLayout {
                        id: section
                        required property var modelData
                        spacing: 4
                        Layout.fillWidth: true
                        Label {
                            text: section.modelData.title
                            color: Theme.text
                            font.pixelSize: Theme.fontSize(14)
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Label {
                            text: section.modelData.body
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(12)
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
        ColumnLayout {
            spacing: 8
            DarkField {
                id: searchField
                objectName: "providerCodeSearch"
                placeholderText: "Search a provider or code"
                maximumLength: 128
                Accessible.name: "Search provider reference"
                Layout.fillWidth: true
            }
            Label {
                text: "Research: 2026-10-04 · 37 entries · Codes are not a universal standard"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(11)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ScrollView {
                id: codesScroll
                contentWidth: availableWidth
                Layout.fillWidth: true
                Layout.fillHeight: true
                Column {
                    id: codeList
                    objectName: "providerCodeList"
                    readonly property int count: codeRepeater.count
                    width: codesScroll.availableWidth
                    spacing: 4
                    Repeater {
                        id: codeRepeater
                        model: dialog.matches
                        Frame {
                            id: card
                            required property var modelData
                            objectName: "providerEntry_" + modelData.code
                            width: codeList.width
                            padding: 8
                            background: Rectangle { color: Theme.entry; radius: 7 }
                            contentItem: ColumnLayout {
                                spacing: 4
                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true
                                    Label {
                                        text: "[" + card.modelData.code + "]  " + card.modelData.name
                                        textFormat: Text.PlainText
                                        color: Theme.text
                                        font.pixelSize: Theme.fontSize(13)
                                        wrapMode: Text.Wrap
                                        Layout.fillWidth: true
                                    }
                                    ChromeButton {
                                        objectName: "useProvider_" + card.modelData.code
                                        visible: dialog.choosing
                                        text: "Use"
                                        enabled: dialog.canUse
                                        Accessible.name: "Use " + card.modelData.name
                                        onClicked: {
                                            dialog.picked(card.modelData.code)
                                            dialog.close()
                                        }
                                    }
                                }
                                Label {
                                    text: card.modelData.kind + " · " + card.modelData.basis
                                    textFormat: Text.PlainText
                                    color: Theme.secondary
                                    font.pixelSize: Theme.fontSize(11)
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                Label {
                                    visible: text !== ""
                                    text: card.modelData.note ? card.modelData.note : ""
                                    textFormat: Text.PlainText
                                    color: Theme.secondary
                                    font.pixelSize: Theme.fontSize(11)
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                RowLayout {
                                    spacing: 8
                                    ChromeButton {
                                        objectName: "providerSource_" + card.modelData.code
                                        text: "Source ↗"
                                        font.pixelSize: Theme.fontSize(12)
                                        implicitHeight: Theme.controlHeight(28)
                                        onClicked: Qt.openUrlExternally(card.modelData.source)
                                    }
                                    ChromeButton {
                                        objectName: "providerEvidence_" + card.modelData.code
                                        visible: card.modelData.evidence !== card.modelData.source
                                        text: "Code evidence ↗"
                                        font.pixelSize: Theme.fontSize(12)
                                        implicitHeight: Theme.controlHeight(28)
                                        onClicked: Qt.openUrlExternally(card.modelData.evidence)
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Label {
                objectName: "providerNoMatch"
                visible: codeRepeater.count === 0
                text: "No matching provider. You can enter your own 1–3 character code."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
