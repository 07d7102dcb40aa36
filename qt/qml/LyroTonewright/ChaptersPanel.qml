import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The chapter records of the loaded file as part of the metadata draft: add,
// edit, remove and select them through the hierarchy or the selector. Its
// only state is the selection, found again by identifier after each change.
ScrollView {
    id: panel

    required property QtObject document
    property int chosen: 0
    property string chosenIdentity: ""
    readonly property var records: document.chapters || []
    readonly property var selected: chosen >= 0 && chosen < records.length ? records[chosen] : ({})
    readonly property bool busy: document.busy === true
    readonly property bool loaded: document.loaded === true
    readonly property bool editable: document.chaptersWritable === true && !busy
    readonly property bool selectedProtected: selected.readOnly === true
    readonly property bool modalOpen: editDialog.visible || structureDialog.visible || structureDialog.filePickerOpen
                                      || repairDialog.visible

    contentWidth: availableWidth
    contentHeight: column.implicitHeight
    clip: true

    function choose(index) {
        if (index < 0 || index >= records.length)
            return
        chosen = index
        chosenIdentity = records[index].elementId || ""
    }

    function reresolve() {
        const list = records
        if (chosenIdentity !== "") {
            for (let i = 0; i < list.length; ++i) {
                if (list[i].elementId === chosenIdentity) {
                    chosen = i
                    return
                }
            }
        }
        chosen = Math.max(0, Math.min(chosen, list.length - 1))
    }

    function entryText(record) {
        if (record.readOnly === true)
            return "Protected record"
        return (record.kind === "toc" ? "Contents · " : "Chapter · ") + (record.title || "Untitled") + " · "
               + (record.elementId || "")
    }

    function detailsText(record) {
        if (records.length === 0)
            return "No chapters. Add a chapter to begin."
        if (record.readOnly === true)
            return "Protected · " + (record.reason || "")
        const lines = [record.title || "Untitled", "ID: " + (record.elementId || "")]
        if (record.kind === "toc") {
            lines.push((record.topLevel === true ? "Top level" : "Nested") + " · "
                       + (record.ordered === true ? "Ordered" : "Unordered"))
            lines.push("Children:")
            for (const child of (record.children || []))
                lines.push(child)
        } else {
            const pointer = value => value === null || value === undefined ? "Unspecified" : String(value)
            lines.push((Number(record.startTime || 0) / 1000).toFixed(3) + "–"
                       + (Number(record.endTime || 0) / 1000).toFixed(3) + " seconds")
            lines.push("Start byte: " + pointer(record.startOffset))
            lines.push("End byte: " + pointer(record.endOffset))
        }
        return lines.join("\n")
    }

    function removeSelected() {
        const list = records.slice()
        list.splice(chosen, 1)
        document.setChapters(list)
    }

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onFieldsChanged() { panel.reresolve() }
    }

    ColumnLayout {
        id: column
        width: panel.availableWidth
        spacing: 10

        Label {
            text: "Chapters"
            color: Theme.text
            font.pixelSize: Theme.fontSize(17)
            font.weight: Font.DemiBold
        }
        Label {
            text: "Chapter times refer to the original audio. Table of contents links use chapter IDs. Changes join "
                  + "the metadata draft."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            spacing: 8
            Layout.fillWidth: true
            ChromeButton {
                objectName: "chapterCheckStructureButton"
                text: "Check Structure…"
                enabled: !panel.busy
                onClicked: structureDialog.open()
            }
            ChromeButton {
                objectName: "chapterRepairButton"
                text: "Review Repair…"
                enabled: panel.loaded && !panel.busy && panel.document.chapterRepairStaged !== true
                         && panel.document.metadataFrozen !== true
                onClicked: repairDialog.open()
            }
            ChromeButton {
                objectName: "clearChapterRepairButton"
                text: "Clear Repair"
                visible: panel.document.chapterRepairStaged === true
                enabled: !panel.busy && panel.document.dffNativeStaged !== true
                onClicked: panel.document.clearChapterRepair()
            }
            ChromeButton {
                objectName: "addChapterButton"
                text: "Add Chapter…"
                enabled: panel.editable && panel.records.length < 512
                onClicked: editDialog.openFor(-1, false)
            }
            ChromeButton {
                objectName: "addChapterTocButton"
                text: "Add Contents…"
                enabled: panel.editable && panel.records.length >= 1 && panel.records.length <= 511
                onClicked: editDialog.openFor(-1, true)
            }
            ChromeButton {
                objectName: "editChapterButton"
                text: "Edit…"
                enabled: panel.editable && panel.records.length > 0 && !panel.selectedProtected
                onClicked: editDialog.openFor(panel.chosen, panel.selected.kind === "toc")
            }
            ChromeButton {
                objectName: "removeChapterButton"
                text: "Remove"
                enabled: panel.editable && panel.records.length > 0 && !panel.selectedProtected
                onClicked: panel.removeSelected()
            }
        }
        Label {
            objectName: "chapterUnavailableNote"
            visible: panel.loaded && panel.document.chaptersWritable !== true
            text: panel.document.chapterRepairStaged === true
                  ? "Chapter repair staged. Review the target graph and complete write review before saving. Clear "
                    + "DFF native review first if it is staged."
                  : panel.document.metadataFrozen === true
                    ? "Finish the current metadata review before editing chapters."
                    : "Chapter editing is unavailable for this source. Existing records remain preserved."
            color: Theme.warning
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ChapterHierarchy {
            id: hierarchy
            // The records already read, so the draft's list is converted once.
            document: ({ chapters: panel.records, filePath: panel.document.filePath,
                         tagVersionLabel: panel.document.tagVersionLabel })
            selectedRecord: panel.chosen
            Layout.fillWidth: true
            onRecordSelected: index => panel.choose(index)
        }
        ComboBox {
            id: selector
            objectName: "chapterRecordSelector"
            model: panel.records.map(record => panel.entryText(record))
            currentIndex: panel.records.length > 0 ? panel.chosen : -1
            enabled: !panel.busy && panel.records.length > 0
            font.pixelSize: Theme.fontSize(14)
            Accessible.name: "Chapter or contents record"
            Layout.fillWidth: true
            onActivated: index => panel.choose(index)
        }
        Label {
            objectName: "chapterModifiedNote"
            visible: (panel.document.modifiedFields || []).indexOf("__chapters") >= 0
            text: "• Modified · review before writing"
            color: Theme.accent
            font.pixelSize: Theme.fontSize(12)
        }
        TextArea {
            objectName: "chapterPreview"
            readOnly: true
            text: panel.detailsText(panel.selected)
            textFormat: TextEdit.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.pixelSize: Theme.fontSize(14)
            padding: 12
            Accessible.name: "Chapter details"
            Layout.fillWidth: true
            Layout.minimumHeight: 100
            background: Rectangle {
                color: Theme.entry
                radius: 7
                border.width: 1
                border.color: Theme.border
            }
        }
    }

    ChapterEditDialog {
        id: editDialog
        document: panel.document
        editable: panel.editable
        onApplied: (position, identity) => {
            panel.chosen = position
            panel.chosenIdentity = identity
        }
    }

    StructureCheckDialog {
        id: structureDialog
        document: panel.document
    }

    ChapterRepairDialog {
        id: repairDialog
        document: panel.document
    }
}
