import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled slider over one integer of the document's settings, with its
// value read out at the right. Like SettingsCheck, every move asks the
// document and then shows the document's value again.
RowLayout {
    id: row

    required property QtObject document
    required property string key
    required property string label
    property alias from: slider.from
    property alias to: slider.to
    property string accessibleName: label
    property var format: value => String(value)
    property alias slider: slider
    readonly property int value: Number(document.settings[key])

    spacing: 12

    Label {
        text: row.label
        color: Theme.text
    }
    Slider {
        id: slider
        objectName: row.key + "Slider"
        Layout.fillWidth: true
        stepSize: 1
        snapMode: Slider.SnapAlways
        value: row.value
        Accessible.name: row.accessibleName
        onMoved: {
            row.document.setSetting(row.key, Math.round(value))
            value = Qt.binding(() => row.value)
        }
    }
    Label {
        objectName: row.key + "Value"
        text: row.format(row.value)
        color: Theme.text
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: 52
    }
}
