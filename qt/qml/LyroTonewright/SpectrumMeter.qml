import QtQuick

// The live spectrum: 24 columns of 12 fixed segments. Each segment's opacity
// is a single comparison against its column's band level, so a refresh of
// the bands touches no item but the 288 opacities.
Item {
    id: meter

    required property QtObject document

    readonly property bool lit: document !== null && document.playing && document.spectrumAvailable
    readonly property var levels: document ? document.bands : []

    objectName: "spectrumMeter"
    Accessible.role: Accessible.Indicator
    Accessible.name: "Audio frequency spectrum"
    Accessible.description: document && document.spectrumAvailable ? "Live decoded audio, 24 bands" : "Idle"

    Row {
        anchors.fill: parent
        spacing: 3
        Repeater {
            model: 24
            delegate: Item {
                id: column
                required property int index
                readonly property real level: Number(meter.levels[index]) || 0
                width: (meter.width - 69) / 24
                height: meter.height
                Repeater {
                    model: 12
                    delegate: Rectangle {
                        required property int index
                        objectName: "spectrumSegment"
                        width: column.width
                        height: 3
                        y: column.height - (12 - index) * 5 + 2
                        color: Theme.accent
                        opacity: meter.lit && column.level * 12 >= 12 - index ? 0.8 : 0.06
                    }
                }
            }
        }
    }
}
