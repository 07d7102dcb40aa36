import QtQuick
import QtQuick.Controls

// A check box over one bool of the document's settings. A click asks the
// document, then binds the box to the map again: a change the document
// refused (it ignores them while busy) snaps back instead of showing a
// setting that is not in force.
CheckBox {
    id: box

    required property QtObject document
    required property string key

    objectName: "setting_" + key
    checked: document.settings[key] === true
    palette.windowText: Theme.text
    onToggled: {
        document.setSetting(key, checked)
        checked = Qt.binding(() => box.document.settings[box.key] === true)
    }
}
