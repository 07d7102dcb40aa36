import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One cue of the lyric editor: seconds, the line break before it, its text
// and Remove. Rows come and go as the list scrolls, so every edit goes into
// the cue model at once, and Tab past a row's last control brings the next
// row into view before focusing it.
Item {
    id: row

    required property int index
    required property string seconds
    required property string words
    required property bool lineBreak
    required property ListModel cues
    property ListView view: ListView.view

    width: view ? view.width : 0
    height: layout.implicitHeight

    function focusFirst(reason) { timeField.forceActiveFocus(reason) }
    function focusLast(reason) { removeButton.forceActiveFocus(reason) }

    // Moves to the row `step` away, made to exist first; false when there
    // is none, so the key goes on along the normal chain.
    function moveTo(step) {
        const target = index + step
        if (!view || step === 0 || target < 0 || target >= view.count)
            return false
        view.positionViewAtIndex(target, ListView.Contain)
        const item = view.itemAtIndex(target)
        if (!item)
            return false
        if (step > 0)
            item.focusFirst(Qt.TabFocusReason)
        else
            item.focusLast(Qt.BacktabFocusReason)
        return true
    }

    RowLayout {
        id: layout
        width: row.width
        spacing: 8

        DarkField {
            id: timeField
            objectName: "lyricCueTime" + row.index
            text: row.seconds
            Accessible.name: "Cue " + (row.index + 1) + " seconds"
            Layout.preferredWidth: 120
            Layout.alignment: Qt.AlignTop
            onTextEdited: row.cues.setProperty(row.index, "seconds", text)
            Keys.onBacktabPressed: event => { event.accepted = row.moveTo(-1) }
            Keys.onTabPressed: event => {
                if (event.modifiers & Qt.ShiftModifier)
                    event.accepted = row.moveTo(-1)
                else
                    event.accepted = false
            }
        }
        CheckBox {
            objectName: "lyricCueBreak" + row.index
            text: "New line"
            checked: row.lineBreak
            Accessible.name: "Start a new line at cue " + (row.index + 1)
            Layout.alignment: Qt.AlignTop
            onToggled: row.cues.setProperty(row.index, "lineBreak", checked)
        }
        TextArea {
            id: textArea
            objectName: "lyricCueText" + row.index
            text: row.words
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            padding: 10
            font.pixelSize: Theme.fontSize(14)
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            Accessible.name: "Cue " + (row.index + 1) + " text"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(60, Math.min(110, implicitHeight))
            background: Rectangle {
                color: Theme.entry
                radius: 7
                border.width: textArea.activeFocus ? 2 : 1
                border.color: textArea.activeFocus ? Theme.accent : Theme.border
            }
            onTextChanged: {
                if (text !== row.words)
                    row.cues.setProperty(row.index, "words", text)
            }
            // Tab moves the focus on instead of typing a tab.
            Keys.onTabPressed: event => {
                const forward = !(event.modifiers & Qt.ShiftModifier)
                const next = textArea.nextItemInFocusChain(forward)
                if (next)
                    next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
            }
            Keys.onBacktabPressed: event => {
                const previous = textArea.nextItemInFocusChain(false)
                if (previous)
                    previous.forceActiveFocus(Qt.BacktabFocusReason)
            }
        }
        ChromeButton {
            id: removeButton
            objectName: "lyricCueRemove" + row.index
            text: "Remove"
            description: "Remove this cue from the dialog draft."
            Layout.alignment: Qt.AlignTop
            onClicked: row.cues.remove(row.index)
            // Keys.onTabPressed also sees Shift+Tab.
            Keys.onTabPressed: event => { event.accepted = row.moveTo(event.modifiers & Qt.ShiftModifier ? 0 : 1) }
        }
    }
}
