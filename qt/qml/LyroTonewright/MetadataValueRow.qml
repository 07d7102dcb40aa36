import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One value of the values panel: its number, a wrapping editor and Remove.
// The editor shows the accepted value unless a composition is under way;
// each edit hands the panel's whole list with this value replaced to the
// document, and a refusal brings the accepted value back.
RowLayout {
    id: row

    required property Item owner
    required property int row
    readonly property string accepted: {
        const list = owner.values
        const value = row.row < list.length ? list[row.row] : undefined
        return value === undefined || value === null ? "" : String(value)
    }
    property bool applying: false
    readonly property string prefix: owner.customMode ? "customValue" : "metadataValue"

    function synchronise() {
        if (editor.inputMethodComposing || editor.text === accepted)
            return
        applying = true
        editor.text = accepted
        applying = false
    }

    function commit() {
        if (applying || editor.inputMethodComposing || editor.text === accepted)
            return
        const next = owner.values.slice()
        next[row.row] = editor.text
        if (!owner.stage(next))
            synchronise()
    }

    onAcceptedChanged: synchronise()
    Component.onCompleted: synchronise()

    spacing: 8

    Label {
        text: (row.row + 1) + "."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        Layout.preferredWidth: 22
        Layout.alignment: Qt.AlignTop
        topPadding: 10
    }
    TextArea {
        id: editor
        objectName: row.prefix + row.row
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        selectByMouse: true
        padding: 10
        font.pixelSize: Theme.fontSize(14)
        color: Theme.text
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        readOnly: !row.owner.writable
        enabled: !row.owner.busy
        Accessible.name: row.owner.fieldKey + " value " + (row.row + 1)
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(40, Math.min(100, contentHeight + 20))
        background: Rectangle {
            color: Theme.entry
            radius: 7
            border.width: editor.activeFocus ? 2 : 1
            border.color: editor.activeFocus ? Theme.accent : Theme.border
        }
        onTextChanged: row.commit()
        onInputMethodComposingChanged: if (!inputMethodComposing) row.commit()
        // An editable text area would type Tab; it moves the focus on.
        Keys.onTabPressed: event => {
            const next = editor.nextItemInFocusChain(true)
            if (next)
                next.forceActiveFocus(Qt.TabFocusReason)
        }
        Keys.onBacktabPressed: event => {
            const previous = editor.nextItemInFocusChain(false)
            if (previous)
                previous.forceActiveFocus(Qt.BacktabFocusReason)
        }
    }
    ChromeButton {
        objectName: (row.owner.customMode ? "removeCustomValue" : "removeMetadataValue") + row.row
        text: "Remove"
        description: "Remove only this value from the draft."
        enabled: row.owner.writable && !row.owner.busy
        Layout.alignment: Qt.AlignTop
        onClicked: row.owner.removeAt(row.row)
    }
}
