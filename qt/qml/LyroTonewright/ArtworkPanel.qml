import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The pictures of the current draft: list, preview, add, replace, describe,
// remove and extract. The document owns the list and judges each change;
// the panel keeps only the selection and the pending import target.
ScrollView {
    id: panel

    required property QtObject document
    property int selectedIndex: 0
    property int importIndex: -1
    readonly property bool modalOpen: importDialog.visible || extractDialog.visible
    readonly property var pictures: document.artwork || []
    readonly property var selected: selectedIndex >= 0 && selectedIndex < pictures.length ? pictures[selectedIndex] : ({})
    readonly property bool busy: document.busy === true
    readonly property bool canEdit: document.loaded === true && !busy && document.metadataFrozen !== true
                                    && typeof document.artworkWritable === "function" && document.artworkWritable()
    readonly property var types: ["Other", "PNG icon", "Icon", "Front cover", "Back cover", "Leaflet", "Media",
                                  "Lead artist", "Artist", "Conductor", "Band", "Composer", "Lyricist",
                                  "Recording location", "During recording", "During performance", "Video capture",
                                  "Fish", "Illustration", "Band logo", "Publisher logo"]
    readonly property bool isMp4: document.formatLabel === "MP4"
    readonly property var details: document.metadataDetails || ({})
    readonly property bool hasPicture: pictures.length > 0
    readonly property bool selectedEditable: canEdit && hasPicture && selected.readOnly !== true
    property alias importDialog: importDialog
    property alias extractDialog: extractDialog

    contentWidth: availableWidth
    contentHeight: column.implicitHeight
    clip: true

    function typeName(type) {
        return type >= 0 && type < types.length ? types[type] : types[0]
    }

    function kibText(size) {
        return Math.ceil((size || 0) / 1024) + " KiB"
    }

    // A typed save name can come back without a scheme; the document takes
    // only local file URLs.
    function localUrl(value) {
        const text = String(value)
        if (text === "" || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text))
            return value
        return "file://" + text.split("/").map(encodeURIComponent).join("/")
    }

    function syncEditors() {
        const picture = selected
        typeBox.currentIndex = picture.type === undefined ? 3 : picture.type
        descriptionField.text = picture.description || ""
    }

    function choose(index) {
        selectedIndex = index
        syncEditors()
    }

    function openImport(index) {
        importIndex = index
        importDialog.open()
    }

    function suffixFor(mime) {
        return mime === "image/png" ? "png" : mime === "image/jpeg" ? "jpg" : "bin"
    }

    onSelectedChanged: syncEditors()
    onSelectedIndexChanged: {
        pictureList.currentIndex = selectedIndex
        pictureList.positionViewAtIndex(selectedIndex, ListView.Contain)
    }
    onPicturesChanged: {
        if (selectedIndex >= pictures.length)
            selectedIndex = Math.max(0, pictures.length - 1)
        syncEditors()
    }
    Component.onCompleted: syncEditors()

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onDocumentChanged() { panel.choose(0) }
    }

    ColumnLayout {
        id: column
        width: panel.availableWidth
        spacing: 12

        Label {
            objectName: "artworkHeading"
            text: "Artwork" + ((panel.document.modifiedFields || []).indexOf("__artwork") >= 0 ? " · Modified" : "")
            font.pixelSize: Theme.fontSize(16)
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Label {
            objectName: !panel.details.artworkWarning ? "artworkNote" : "artworkFormatWarning"
            text: !panel.details.artworkWarning
                  ? "Pictures are staged with your metadata draft. Write Metadata or Save Copy applies them to audio; Extract saves a separate image."
                  : panel.details.artworkWarning
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.preferredHeight: 190

            ListView {
                id: pictureList
                objectName: "artworkList"
                model: panel.pictures
                clip: true
                activeFocusOnTab: true
                // The panel moves the selection itself: a new picture list
                // resets the view's current index.
                keyNavigationEnabled: false
                currentIndex: panel.selectedIndex
                Layout.preferredWidth: 160
                Layout.fillHeight: true
                Accessible.name: "Embedded pictures"
                ScrollBar.vertical: ScrollBar {}
                Keys.onUpPressed: {
                    if (panel.selectedIndex > 0)
                        panel.choose(panel.selectedIndex - 1)
                }
                Keys.onDownPressed: {
                    if (panel.selectedIndex < count - 1)
                        panel.choose(panel.selectedIndex + 1)
                }

                delegate: ItemDelegate {
                    id: entry
                    required property int index
                    required property var modelData
                    width: ListView.view.width
                    height: 62
                    highlighted: index === panel.selectedIndex
                    Accessible.name: (index + 1) + ": " + panel.typeName(modelData.type) + ", "
                                     + Math.ceil((modelData.size || 0) / 1024) + " KiB"
                    background: Rectangle {
                        color: entry.highlighted ? Theme.selection : "transparent"
                        radius: 6
                    }
                    contentItem: Column {
                        spacing: 2
                        Label {
                            objectName: "artworkEntryTitle" + entry.index
                            width: parent.width
                            text: (entry.index + 1) + " · " + panel.typeName(entry.modelData.type)
                            elide: Text.ElideRight
                            color: Theme.text
                            font.pixelSize: Theme.fontSize(12)
                        }
                        Label {
                            objectName: "artworkEntrySize" + entry.index
                            width: parent.width
                            text: panel.kibText(entry.modelData.size)
                                  + (entry.modelData.readOnly === true ? " · Preserved" : "")
                            elide: Text.ElideRight
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(11)
                        }
                    }
                    onClicked: panel.choose(index)
                }
            }

            Surface {
                tone: "sunken"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Image {
                    id: preview
                    objectName: "artworkPreview"
                    anchors.fill: parent
                    anchors.margins: 12
                    // Bound only while the page shows: each draft change
                    // would otherwise parse the whole data URL again.
                    source: panel.visible ? (panel.selected.preview || "") : ""
                    sourceSize: Qt.size(512, 512)
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Selected artwork preview"
                }
                Label {
                    objectName: "artworkPreviewStatus"
                    anchors.centerIn: parent
                    width: parent.width - 24
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    visible: preview.status !== Image.Ready
                    text: !panel.hasPicture ? "No embedded artwork"
                                            : preview.status === Image.Loading ? "Loading preview…" : "Preview unavailable."
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
            }
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true

            ChromeButton {
                objectName: "addArtworkButton"
                text: "Add…"
                enabled: panel.canEdit
                onClicked: panel.openImport(-1)
            }
            ChromeButton {
                objectName: "replaceArtworkButton"
                text: "Replace…"
                enabled: panel.selectedEditable
                onClicked: panel.openImport(panel.selectedIndex)
            }
            ChromeButton {
                objectName: "extractArtworkButton"
                text: "Extract…"
                enabled: !panel.busy && panel.hasPicture && !!panel.selected.data
                onClicked: {
                    extractDialog.defaultSuffix = panel.suffixFor(panel.selected.mime)
                    extractDialog.open()
                }
            }
            ChromeButton {
                objectName: "removeArtworkButton"
                text: "Remove"
                enabled: panel.selectedEditable
                onClicked: panel.document.removeArtwork(panel.selectedIndex)
            }
        }

        GridLayout {
            columns: panel.width < 650 ? 1 : 2
            columnSpacing: 16
            rowSpacing: 6
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Label {
                    text: "Picture type"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
                ComboBox {
                    id: typeBox
                    objectName: "artworkType"
                    model: panel.types
                    enabled: panel.selectedEditable && !panel.isMp4
                    implicitHeight: Theme.controlHeight(36)
                    Accessible.name: "Artwork picture type"
                    Layout.fillWidth: true
                    onActivated: index => {
                        if (!panel.document.setArtworkInfo(panel.selectedIndex, index, descriptionField.text))
                            panel.syncEditors()
                    }
                }
            }
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Label {
                    text: "Description"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
                DarkField {
                    id: descriptionField
                    objectName: "artworkDescription"
                    maximumLength: 1024
                    enabled: panel.selectedEditable
                    readOnly: panel.isMp4
                    Accessible.name: "Artwork description"
                    Layout.fillWidth: true
                    onTextEdited: {
                        if (!panel.document.setArtworkInfo(panel.selectedIndex, typeBox.currentIndex, text))
                            panel.syncEditors()
                    }
                }
            }
        }

        Label {
            objectName: "artworkFormatNote"
            text: panel.isMp4 ? "MP4 artwork stores image bytes without ID3 picture types or descriptions."
                : panel.details.tagType === "Ape"
                  ? "APE allows one image per picture type. PNG/JPEG import: up to 8 MiB and 4,096 pixels per side."
                  : "PNG/JPEG import: up to 8 MiB, 4,096 pixels per side and 16 megapixels. Unsupported pictures stay preserved."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    FileDialog {
        id: importDialog
        objectName: "artworkImportDialog"
        title: panel.importIndex === -1 ? "Add Artwork" : "Replace Artwork"
        nameFilters: ["Images (*.png *.jpg *.jpeg)"]
        onAccepted: {
            const url = panel.localUrl(selectedFile)
            if (panel.importIndex === -1)
                panel.document.importArtwork(url)
            else
                panel.document.replaceArtwork(panel.importIndex, url)
        }
    }

    FileDialog {
        id: extractDialog
        objectName: "artworkExtractDialog"
        title: "Extract Artwork as a New File"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Artwork files (*.png *.jpg *.jpeg *.bin)"]
        onAccepted: panel.document.extractArtwork(panel.selectedIndex, panel.localUrl(selectedFile))
    }
}
