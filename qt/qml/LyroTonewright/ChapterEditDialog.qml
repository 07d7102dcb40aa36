import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The editor of one chapter or contents record. It works on a snapshot: the
// draft's records as text when it opened, so an edit made meanwhile
// elsewhere is never overwritten.
WindowDialog {
    id: dialog

    required property QtObject document
    property bool editable: false
    property int index: -1
    property var draft: ({})
    property string base: ""
    property string validation: ""
    readonly property bool contents: draft.kind === "toc"
    readonly property bool startPointerSet: !contents && draft.startOffset !== null && draft.startOffset !== undefined
    readonly property bool endPointerSet: !contents && draft.endOffset !== null && draft.endOffset !== undefined
    readonly property var timePattern: /^[0-9]+(\.[0-9]{1,3})?$/

    // The record now in the draft at `position`, with its identifier.
    signal applied(int position, string identity)

    objectName: "chapterEditDialog"
    title: contents ? "Edit table of contents" : "Edit chapter"
    closePolicy: Popup.CloseOnEscape
    width: Math.min(680, (parent ? parent.width : 680) - 32)
    height: Math.min(620, (parent ? parent.height : 620) - 48)

    function recordsText() {
        return JSON.stringify(document.chapters || [])
    }

    function secondsText(ms) {
        return (Number(ms || 0) / 1000).toFixed(3)
    }

    function openFor(recordIndex, asContents) {
        index = recordIndex
        base = recordsText()
        const records = document.chapters || []
        draft = recordIndex < 0
                ? (asContents ? { kind: "toc", elementId: "", title: "", titlePresent: false, extraFrames: "",
                                  topLevel: true, ordered: true, children: [] }
                              : { kind: "chapter", elementId: "", title: "", titlePresent: false, extraFrames: "",
                                  startTime: 0, endTime: 1000, startOffset: null, endOffset: null })
                : JSON.parse(JSON.stringify(records[recordIndex]))
        idField.text = draft.elementId || ""
        titleField.text = draft.title || ""
        startField.text = secondsText(draft.startTime)
        endField.text = secondsText(draft.endTime)
        childrenField.text = (draft.children || []).join("\n")
        topLevelBox.checked = draft.topLevel === true
        orderedBox.checked = draft.ordered === true
        clearStartBox.checked = false
        clearEndBox.checked = false
        validation = ""
        open()
        idField.forceActiveFocus()
    }

    // Milliseconds of a seconds text, or -1 when it is not one.
    function milliseconds(text) {
        if (!timePattern.test(text))
            return -1
        const ms = Math.round(Number(text) * 1000)
        return ms > 4294967295 ? -1 : ms
    }

    function apply() {
        if (recordsText() !== base) {
            validation = "The chapter draft changed. Cancel and reopen this editor."
            return
        }
        const record = JSON.parse(JSON.stringify(draft))
        record.elementId = idField.text
        record.title = titleField.text
        if (titleField.text !== "")
            record.titlePresent = true
        if (!contents) {
            const start = milliseconds(startField.text)
            const end = milliseconds(endField.text)
            if (start < 0 || end < 0) {
                validation = "Use nonnegative seconds with up to three decimal places, within 4,294,967.295 seconds."
                return
            }
            record.startTime = start
            record.endTime = end
            if (startPointerSet && clearStartBox.checked)
                record.startOffset = null
            if (endPointerSet && clearEndBox.checked)
                record.endOffset = null
        } else {
            record.topLevel = topLevelBox.checked
            record.ordered = orderedBox.checked
            record.children = childrenField.text.split("\n").filter(line => line !== "")
        }
        const records = (document.chapters || []).slice()
        const position = index < 0 ? records.length : index
        if (index < 0)
            records.push(record)
        else
            records[index] = record
        if (document.setChapters(records)) {
            close()
            applied(position, record.elementId || "")
            return
        }
        validation = document.error
                     ? document.error : "Review chapter IDs, times and contents links. The draft was preserved."
    }

    ScrollView {
        id: scroller
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 8

            Label { text: "Record ID"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
            DarkField {
                id: idField
                objectName: "chapterIdField"
                maximumLength: 255
                Accessible.name: "Chapter record ID"
                Layout.fillWidth: true
            }
            Label { text: "Title"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
            DarkField {
                id: titleField
                objectName: "chapterTitleField"
                maximumLength: 4096
                Accessible.name: "Chapter title"
                Layout.fillWidth: true
            }
            Label {
                text: "IDs identify links; titles are displayed to listeners. Removing or renaming a referenced ID "
                      + "requires updating its contents links first."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            GridLayout {
                visible: !dialog.contents
                columns: 2
                columnSpacing: 12
                rowSpacing: 4
                Layout.fillWidth: true
                Label { text: "Start (seconds)"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
                Label { text: "End (seconds)"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
                DarkField {
                    id: startField
                    objectName: "chapterStartField"
                    maximumLength: 20
                    Accessible.name: "Chapter start seconds"
                    Layout.fillWidth: true
                }
                DarkField {
                    id: endField
                    objectName: "chapterEndField"
                    maximumLength: 20
                    Accessible.name: "Chapter end seconds"
                    Layout.fillWidth: true
                }
            }
            Label {
                objectName: "chapterPointerWarning"
                visible: dialog.startPointerSet || dialog.endPointerSet
                text: "Changing an indexed time requires explicitly clearing its corresponding byte pointer. "
                      + "Unchanged pointers and opaque content stay preserved."
                color: Theme.warning
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            CheckBox {
                id: clearStartBox
                objectName: "chapterClearStartPointer"
                visible: dialog.startPointerSet
                text: "Clear start byte pointer"
            }
            CheckBox {
                id: clearEndBox
                objectName: "chapterClearEndPointer"
                visible: dialog.endPointerSet
                text: "Clear end byte pointer"
            }
            CheckBox {
                id: topLevelBox
                objectName: "chapterTopLevelBox"
                visible: dialog.contents
                text: "Top-level contents"
            }
            CheckBox {
                id: orderedBox
                objectName: "chapterOrderedBox"
                visible: dialog.contents
                text: "Ordered children"
            }
            Label {
                visible: dialog.contents
                text: "Child IDs — one per line, in playback order"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
            }
            TextArea {
                id: childrenField
                objectName: "chapterChildrenField"
                visible: dialog.contents
                color: Theme.text
                font.pixelSize: Theme.fontSize(14)
                Accessible.name: "Contents child IDs"
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                background: Rectangle {
                    color: Theme.entry
                    radius: 7
                    border.width: childrenField.activeFocus ? 2 : 1
                    border.color: childrenField.activeFocus ? Theme.accent : Theme.border
                }
            }
        }
    }
    Label {
        objectName: "chapterValidation"
        visible: dialog.validation !== ""
        text: dialog.validation
        color: Theme.error
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ChromeButton {
            objectName: "chapterCancelButton"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ChromeButton {
            objectName: "chapterApplyButton"
            text: "Apply to Draft"
            primary: true
            enabled: dialog.editable
            onClicked: dialog.apply()
        }
    }
}
