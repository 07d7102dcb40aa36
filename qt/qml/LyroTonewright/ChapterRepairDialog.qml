import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The reviewed repair of the loaded file's ID3 chapter frames: choose
// inspected records to remove, optionally rebuild the contents, preview the
// exact target and stage it into the draft. Only a fresh, passing check of
// the loaded file admits a review, so opening always starts one.
WindowDialog {
    id: dialog

    required property QtObject document
    property var selectedOrdinals: []
    property var plan: ({})
    readonly property var sourceRecords: (document.originalMetadata || {}).chapters || []
    readonly property var check: document.structureCheck || ({})
    readonly property bool checkedSource: !!check.path && check.path === document.filePath
                                          && (check.metadata || {}).status === "admitted"
                                          && (check.container || {}).status === "passed"
                                          && (check.audioDecode || {}).status === "passed"
    readonly property bool busy: document.busy === true
    readonly property bool planOk: plan.ok === true

    objectName: "chapterRepairDialog"
    title: "Review chapter repair"
    padding: 16
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    width: Math.min(920, (parent ? parent.width : 920) - 32)
    height: Math.min(790, (parent ? parent.height : 790) - 40)

    onAboutToShow: {
        selectedOrdinals = []
        forgetPlan()
        rebuildBox.checked = true
        document.checkCurrentFileStructure()
    }

    function forgetPlan() {
        plan = ({})
        acknowledge.checked = false
    }

    function toggle(sourceIndex) {
        const chosen = selectedOrdinals.slice()
        const at = chosen.indexOf(sourceIndex)
        if (at >= 0)
            chosen.splice(at, 1)
        else
            chosen.push(sourceIndex)
        selectedOrdinals = chosen
        forgetPlan()
    }

    function preview() {
        plan = document.reviewChapterRepair(selectedOrdinals, rebuildBox.checked)
        acknowledge.checked = false
    }

    function stage() {
        const review = Object.assign({}, plan)
        review.acknowledged = true
        if (document.stageChapterRepair(review))
            close()
    }

    function recordName(record) {
        return record.title || record.elementId || record.reason || "Unreadable"
    }

    function sourceText(record) {
        return "#" + record.sourceIndex + " · " + (record.readOnly === true ? "Protected · " : "")
               + (record.kind === "toc" ? "Contents" : "Chapter") + " · " + recordName(record)
    }

    function removedText(row) {
        const record = row.record || {}
        const lines = ["#" + row.sourceIndex + " · " + (record.readOnly === true ? "Protected" : record.kind || "Protected")
                       + " · " + (record.elementId || record.reason || "Unknown ID"), row.cause || ""]
        if ((record.extraFrames || "") !== "")
            lines.push("Embedded metadata: " + record.extraFrames.length + " encoded characters")
        if ((record.children || []).length > 0)
            lines.push("Contents links: " + record.children.join(", "))
        return lines.join("\n")
    }

    ScrollView {
        id: scroller
        objectName: "chapterRepairScroll"
        contentWidth: availableWidth
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            width: scroller.availableWidth - 12
            spacing: 8

            Label {
                objectName: "chapterRepairPath"
                text: dialog.document.filePath || ""
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }
            Label {
                objectName: "chapterRepairCheckStatus"
                text: dialog.busy ? "Checking complete file identity, metadata, container, streams and audio…"
                                  : dialog.checkedSource
                                    ? "File checks passed for repair review. Select damaged or unwanted chapter records."
                                    : "Repair review requires a current complete file check with admitted metadata, "
                                      + "valid container layout and a full audio decode."
                color: dialog.busy ? Theme.secondary : dialog.checkedSource ? Theme.accent : Theme.warning
                font.pixelSize: Theme.fontSize(13)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "chapterRepairError"
                visible: (dialog.document.error || "") !== ""
                text: dialog.document.error || ""
                color: Theme.error
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "Inspected file and chapter hierarchy"
                color: Theme.text
                font.pixelSize: Theme.fontSize(14)
                font.weight: Font.DemiBold
            }
            ChapterHierarchy {
                objectName: "chapterRepairSourceGraph"
                document: ({ chapters: dialog.sourceRecords, filePath: dialog.document.filePath || "",
                             tagVersionLabel: dialog.document.tagVersionLabel || "" })
                structureReport: dialog.check
                graphHeight: 160
                Layout.fillWidth: true
            }
            Label {
                text: "Remove these inspected records"
                color: Theme.text
                font.pixelSize: Theme.fontSize(14)
                font.weight: Font.DemiBold
            }
            Label {
                text: "Protected records and nested contents metadata are deleted only when listed in the target "
                      + "review. Other chapter records retain their raw frames."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ListView {
                id: sourceList
                objectName: "chapterRepairSourceList"
                model: dialog.sourceRecords.length
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(190, contentHeight)
                ScrollBar.vertical: ScrollBar {}
                delegate: CheckBox {
                    id: sourceBox
                    required property int index
                    readonly property var record: dialog.sourceRecords[index] || ({})
                    readonly property int sourceIndex: record.sourceIndex === undefined ? index : record.sourceIndex
                    objectName: "chapterRepairSource" + sourceIndex
                    width: ListView.view.width
                    text: dialog.sourceText(record)
                    Accessible.name: "Remove inspected record " + sourceIndex + ": " + text
                    enabled: !dialog.busy && dialog.checkedSource
                    checked: dialog.selectedOrdinals.indexOf(sourceIndex) >= 0
                    onToggled: {
                        dialog.toggle(sourceIndex)
                        // The click set `checked` itself; follow the selection again.
                        checked = Qt.binding(() => dialog.selectedOrdinals.indexOf(sourceBox.sourceIndex) >= 0)
                    }
                }
            }
            CheckBox {
                id: rebuildBox
                objectName: "chapterRepairRebuildContents"
                text: "Delete old contents records and rebuild ordered contents from retained chapters"
                checked: true
                enabled: dialog.checkedSource && !dialog.busy
                onToggled: dialog.forgetPlan()
            }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                ChromeButton {
                    objectName: "chapterRepairPreviewButton"
                    text: "Preview Exact Target"
                    enabled: dialog.checkedSource && !dialog.busy
                             && (dialog.selectedOrdinals.length > 0 || rebuildBox.checked)
                    onClicked: dialog.preview()
                }
                Label {
                    objectName: "chapterRepairSummary"
                    visible: dialog.planOk
                    text: (dialog.plan.removed || []).length + " records removed; " + (dialog.plan.records || []).length
                          + " target records"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(13)
                }
            }
            Label {
                objectName: "chapterRepairPlanError"
                visible: dialog.plan.ok === false
                text: dialog.plan.error || "Repair cannot be reviewed."
                color: Theme.error
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "chapterRepairPlanBlock"
                visible: dialog.planOk
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: "Records and nested metadata to delete"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(14)
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "chapterRepairNothingRemoved"
                    visible: (dialog.plan.removed || []).length === 0
                    text: "No original records removed. A new contents record will be created."
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Repeater {
                    model: dialog.plan.removed || []
                    delegate: Label {
                        required property var modelData
                        required property int index
                        objectName: "chapterRepairRemoved" + index
                        text: dialog.removedText(modelData)
                        color: Theme.warning
                        font.pixelSize: Theme.fontSize(12)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Label {
                    text: "Target chapter hierarchy"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(14)
                    font.weight: Font.DemiBold
                }
                ChapterHierarchy {
                    objectName: "chapterRepairTargetGraph"
                    document: ({ chapters: dialog.plan.records || [], filePath: dialog.document.filePath || "",
                                 tagVersionLabel: "Rebuilt draft" })
                    graphHeight: 160
                    Layout.fillWidth: true
                }
                CheckBox {
                    id: acknowledge
                    objectName: "chapterRepairAcknowledge"
                    text: "I reviewed every listed removal and the complete rebuilt contents target"
                    enabled: dialog.planOk
                }
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ChromeButton {
            objectName: "chapterRepairCancelButton"
            text: dialog.busy ? "Cancel Check" : "Close"
            onClicked: dialog.busy ? dialog.document.cancelOperation() : dialog.close()
        }
        ChromeButton {
            objectName: "chapterRepairStageButton"
            text: "Stage Reviewed Repair"
            primary: true
            enabled: dialog.planOk && acknowledge.checked && !dialog.busy
            onClicked: dialog.stage()
        }
    }
}
