import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Page 1 of the metadata panel: credits and identifiers.
ScrollView {
    id: page

    required property QtObject document
    property bool compact: false
    readonly property var creditFields: [
        { key: "albumArtist", label: "Album artist" },
        { key: "composer", label: "Composer" },
        { key: "conductor", label: "Conductor" },
        { key: "lyricist", label: "Lyricist" },
        { key: "publisher", label: "Publisher" },
        { key: "copyright", label: "Copyright" },
        { key: "language", label: "Language" },
        { key: "disc", label: "Disc / total" },
        { key: "isrc", label: "ISRC" },
        { key: "key", label: "Musical key" },
        { key: "bpm", label: "BPM" },
        { key: "grouping", label: "Grouping" },
        { key: "subtitle", label: "Subtitle" },
        { key: "catalog", label: "Catalog number" },
        { key: "barcode", label: "Barcode" }
    ]

    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        width: page.availableWidth
        spacing: 14
        Label {
            text: "Credits & identifiers"
            color: Theme.text
            font.pixelSize: Theme.fontSize(16)
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "creditsNote"
            text: "Available fields depend on the file's metadata format. Edits are staged until Write Metadata or Save Copy."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        // Qt 6.4 has no uniform cell widths: equal preferred widths and filling
        // give equal columns.
        GridLayout {
            columns: page.compact ? 1 : 2
            columnSpacing: 20
            rowSpacing: 14
            Layout.fillWidth: true
            Repeater {
                model: page.creditFields
                MetadataField {
                    required property var modelData
                    document: page.document
                    fieldKey: modelData.key
                    label: modelData.label
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                }
            }
        }
    }
}
