import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Meta workspace's right-hand rail: the loaded file's path, a way to its
// folder and the technical facts of its audio stream. A fact the inspection
// did not find is left out; its warning says why.
Frame {
    id: panel

    required property QtObject document
    readonly property bool loaded: document.loaded === true
    readonly property var technical: document.technical || ({})
    readonly property var rows: loaded ? propertyRows(technical) : []

    // Shortest decimal form: 44.1, 48, 2.8224.
    function decimal(value) {
        return String(Number(Number(value).toPrecision(12)))
    }

    function present(value) {
        return value !== undefined && value !== null && String(value) !== ""
    }

    function propertyRows(t) {
        const out = []
        const add = (label, value, tip) => {
            if (present(value))
                out.push({ label: label, value: String(value), tip: tip || "" })
        }
        add("Codec", present(t.codec) ? String(t.codec).toUpperCase() + (present(t.profile) ? " · " + t.profile : "") : "")
        if (present(t.dsdSampleRate))
            add("DSD rate", decimal(t.dsdSampleRate / 1000000) + " MHz")
        else
            add("Sample rate", present(t.sampleRate) ? decimal(t.sampleRate / 1000) + " kHz" : "")
        add("Channels", present(t.channels) ? t.channels + (present(t.channelLayout) ? " · " + t.channelLayout : "") : "")
        add("Bit depth", present(t.bitDepth) ? t.bitDepth + " bit" : "")
        add("Bitrate", present(t.bitrate) ? Math.round(t.bitrate / 1000) + " kbps" : "",
            present(t.bitrateSource) ? String(t.bitrateSource) : "")
        add("Duration", present(t.durationMs) ? (t.durationMs / 1000).toFixed(3) + " s" : "")
        add("Compression", t.compression)
        add("File size", document.sizeDescription)
        add("Metadata", document.tagVersionLabel)
        return out
    }

    // The label column is 94 pixels wide unless a label needs more at the
    // current font size: labels never break inside a word.
    readonly property real labelWidth: {
        let widest = 94
        for (const row of rows)
            widest = Math.max(widest, Math.ceil(labelMetrics.advanceWidth(row.label)) + 1)
        return widest
    }

    FontMetrics {
        id: labelMetrics
        font.pixelSize: Theme.fontSize(12)
    }

    padding: 16
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    background: Item {
        Rectangle {
            width: 1
            height: parent.height
            color: Theme.border
        }
    }

    contentItem: ColumnLayout {
        id: column
        spacing: 14

        Label {
            text: "File"
            color: Theme.text
            font.pixelSize: Theme.fontSize(16)
            font.weight: Font.DemiBold
        }
        TextArea {
            objectName: "inspectorPath"
            text: panel.document.filePath || ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            color: Theme.secondary
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            placeholderText: "Open a file to inspect it"
            placeholderTextColor: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            padding: 0
            leftPadding: 0
            rightPadding: 0
            background: null
            Accessible.name: "Full file path, selectable for copying"
            Layout.fillWidth: true
        }
        Button {
            id: openFolder
            objectName: "inspectorOpenFolder"
            text: "Open Folder"
            enabled: panel.loaded && panel.document.busy !== true
            implicitHeight: Theme.controlHeight(26)
            font.pixelSize: Theme.fontSize(12)
            contentItem: Text {
                text: openFolder.text
                font: openFolder.font
                color: openFolder.enabled ? Theme.accent : Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: panel.document.revealFile()
        }
        Rectangle {
            implicitHeight: 1
            color: Theme.border
            Layout.fillWidth: true
        }
        // The facts sit in a positioner, not straight in the layout: on Qt 6.4
        // a layout can still hold a delegate that its Repeater has just freed
        // when the rows change while a polish is pending, and crash on it.
        Column {
            id: facts
            visible: panel.rows.length > 0
            spacing: column.spacing
            Layout.fillWidth: true
            Repeater {
                model: panel.rows
                RowLayout {
                    id: propertyRow
                    required property var modelData
                    width: facts.width
                    spacing: 8
                    Label {
                        objectName: "inspectorLabel" + propertyRow.modelData.label.replace(/ /g, "")
                        text: propertyRow.modelData.label
                        color: Theme.secondary
                        font.pixelSize: Theme.fontSize(12)
                        Layout.preferredWidth: panel.labelWidth
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        id: valueLabel
                        objectName: "inspectorValue" + propertyRow.modelData.label.replace(/ /g, "")
                        text: propertyRow.modelData.value
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.fontSize(12)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        HoverHandler { id: valueHover }
                        ToolTip.visible: valueHover.hovered && propertyRow.modelData.tip !== ""
                        ToolTip.text: propertyRow.modelData.tip
                    }
                }
            }
        }
        Label {
            objectName: "inspectorWarning"
            visible: panel.loaded && text !== ""
            text: panel.technical.warning ? String(panel.technical.warning) : ""
            color: Theme.warning
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
    }
}
