import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The open bundle's name, path, track count and transport, with its CD+G
// preview to the right.
RowLayout {
    id: header

    required property QtObject bundle
    property string fixedFont: "Monospace"
    property real windowWidth: 1120

    spacing: Theme.gap
    Layout.minimumHeight: 220
    Layout.preferredHeight: 240
    Layout.maximumHeight: 256

    SurfaceCard {
        Layout.fillWidth: true
        Layout.fillHeight: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 6
            Label {
                Layout.fillWidth: true
                text: header.bundle.fileName
                font.pixelSize: Theme.fontSize(21)
                font.weight: Font.DemiBold
                color: Theme.text
                elide: Text.ElideMiddle
            }
            Label {
                id: pathLabel
                Layout.fillWidth: true
                text: header.bundle.filePath
                font.pixelSize: Theme.fontSize(12)
                color: Theme.secondary
                elide: Text.ElideMiddle
                ToolTip.visible: pathHover.hovered
                ToolTip.text: header.bundle.filePath
                HoverHandler { id: pathHover }
            }
            Label {
                text: (header.bundle.tracks ? header.bundle.tracks.length : 0) + " audio tracks · "
                      + (header.bundle.previewReady ? "Mix preview" : "Original assets preserved")
                font.pixelSize: Theme.fontSize(13)
                color: Theme.text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ChromeButton {
                    objectName: "bundleTransportButton"
                    text: header.bundle.playing ? "Pause" : "Play"
                    iconSource: header.bundle.playing ? "qrc:/icons/pause.svg" : "qrc:/icons/play.svg"
                    enabled: !header.bundle.busy
                    onClicked: header.bundle.togglePlayback()
                }
                ChromeButton {
                    text: "Stop"
                    enabled: !header.bundle.busy
                    onClicked: header.bundle.stop()
                }
                Label {
                    text: (Number(header.bundle.timelinePosition) / 1000).toFixed(2) + " s"
                    color: Theme.accent
                    font.family: header.fixedFont
                }
                Slider {
                    Layout.fillWidth: true
                    from: 0
                    to: Math.max(1, Number(header.bundle.outputDuration))
                    value: Number(header.bundle.timelinePosition)
                    enabled: !header.bundle.busy
                    Accessible.name: "Bundle playback position"
                    onMoved: header.bundle.scrubOutput(Math.round(value))
                }
                Slider {
                    Layout.preferredWidth: 96
                    from: 0
                    to: 1
                    value: header.bundle.volume
                    Accessible.name: "Mix preview volume"
                    onMoved: header.bundle.volume = value
                }
            }
            Label {
                Layout.fillWidth: true
                text: "EQ and mix edits are reversible. Originals and dry capture remain intact."
                font.pixelSize: Theme.fontSize(12)
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
    }
    CdgPreview {
        objectName: "bundleCdgPreview"
        session: header.bundle
        Layout.preferredWidth: Math.min(340, 0.32 * header.windowWidth)
        Layout.fillHeight: true
    }
}
