// A small window for the report frame's suite: buttons (plain, checkable,
// with an action, disabled), a combo box, a text field, a plain object, and one name held by both a QObject and a visual item.
import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    width: 320
    height: 240

    property int clicks: 0
    property int activatedWith: -1
    property int textEdits: 0
    property int actionTriggers: 0
    // Found by the first stage: a QObject child of the window itself.
    property QtObject sharedObject: QtObject {
        objectName: "shared"
        property string kind: "object"
    }
    property QtObject plainObject: QtObject {
        objectName: "plainObject"
        property string text: ""
    }

    Column {
        // First in the visual walk, so only the stage order picks the object.
        Item {
            objectName: "shared"
            property string kind: "item"
            width: 10
            height: 10
        }
        Button {
            objectName: "probeButton"
            text: "Probe"
            onClicked: root.clicks += 1
        }
        CheckBox {
            objectName: "probeCheck"
            onClicked: root.clicks += 1
        }
        Button {
            objectName: "actionButton"
            action: Action {
                text: "Act"
                onTriggered: root.actionTriggers += 1
            }
        }
        Button {
            objectName: "disabledButton"
            enabled: false
            onClicked: root.clicks += 1
        }
        ComboBox {
            objectName: "probeCombo"
            model: ["zero", "one", "two"]
            onActivated: index => root.activatedWith = index
        }
        TextField {
            objectName: "probeField"
            onTextEdited: root.textEdits += 1
        }
    }
}
