import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The read-only structure check of the loaded file or of any chosen one, and
// the three reviewed MP4 chapter operations, each of which writes a new copy
// and leaves the original as it was. The document does the work; this keeps
// only the plans and the chapter lists being edited.
WindowDialog {
    id: dialog

    required property QtObject document
    readonly property var checkReport: document.structureCheck || ({})
    property int selectedRecord: -1
    readonly property var selected: {
        const list = checkReport.chapters || []
        return selectedRecord >= 0 && selectedRecord < list.length ? list[selectedRecord] : ({})
    }
    readonly property bool filePickerOpen: structureFileDialog.visible || mp4RepairCopyDialog.visible
                                           || mp4TrackCopyDialog.visible || mp4TitleCopyDialog.visible
    property var mp4RepairPlan: ({})
    property var mp4TrackPlan: ({})
    property var mp4TitlePlan: ({})
    property var mp4TitleDraft: []
    property var mp4StartDraft: []
    property bool mp4TitleEditorOpen: false

    readonly property bool busy: document.busy === true
    readonly property bool hasReport: !!checkReport.path
    readonly property bool mp4Report: /\.(mp4|m4a|m4b)$/i.test(checkReport.path || "")
    readonly property var samplesRow: checkReport.chapterSamples || ({})
    readonly property var timelineRow: checkReport.chapterTimeline || ({})
    readonly property int maxChapters: 255
    readonly property var rowLabels: [
        { key: "metadata", label: "Metadata parser", mp4: false },
        { key: "container", label: "Container and streams", mp4: false },
        { key: "containerLayout", label: "MP4 atom layout", mp4: true },
        { key: "chapterSamples", label: "Referenced text samples", mp4: true },
        { key: "chapterTimeline", label: "Demuxed chapter timeline", mp4: true },
        { key: "audioDecode", label: "Complete audio decode", mp4: false },
    ]

    objectName: "structureCheckDialog"
    title: "File structure check"
    padding: 16
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    width: Math.min(900, (parent ? parent.width : 900) - 32)
    height: Math.min(760, (parent ? parent.height : 760) - 48)

    onAboutToShow: selectedRecord = -1

    // A name typed into Qt's own save dialog comes back as a path without a
    // scheme; the document takes file URLs only. A relative name belongs in
    // the dialog's folder, never in the program's working folder.
    function localUrl(value, folder) {
        const text = String(value)
        if (text === "" || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text))
            return value
        const encoded = text.split("/").map(encodeURIComponent).join("/")
        if (text.startsWith("/"))
            return "file://" + encoded
        return String(folder).replace(/\/$/, "") + "/" + encoded
    }

    function seconds3(value) {
        return Number(value || 0).toFixed(3)
    }

    function chapterLines(rows, listEntries) {
        return (rows || []).map((row, i) => (i + 1) + ". " + (row.title || "Untitled") + " · "
                                 + seconds3(listEntries ? Number(row.start100ns || 0) / 10000000 : row.startTime)
                                 + " s").join("\n")
    }

    function sampleLines(rows) {
        return (rows || []).map((row, i) => (i + 1) + ". " + (row.title || "Damaged text") + " · "
                                 + seconds3(row.startTime) + " s · byte " + row.offset + " + " + row.size + " · "
                                 + (row.status || "unverified") + (row.detail ? " · " + row.detail : "")).join("\n")
    }

    function reviewedRequest(plan) {
        const request = Object.assign({}, plan.request || {})
        request.reviewed = true
        return request
    }

    function resetPlans() {
        mp4RepairPlan = ({})
        mp4TrackPlan = ({})
        mp4TitlePlan = ({})
        repairAcknowledge.checked = false
        trackAcknowledge.checked = false
        titleAcknowledge.checked = false
        mp4TitleEditorOpen = false
        mp4TitleDraft = []
        mp4StartDraft = []
    }

    function editsChanged() {
        mp4TitlePlan = ({})
        titleAcknowledge.checked = false
    }

    function openChapterEditor() {
        const samples = samplesRow.samples || []
        mp4TitleDraft = samples.map(sample => sample.title || "")
        mp4StartDraft = samples.map(sample => seconds3(sample.startTime))
        editsChanged()
        mp4TitleEditorOpen = true
    }

    function updateTitle(index, value) {
        if (index < 0 || index >= mp4TitleDraft.length)
            return
        const titles = mp4TitleDraft.slice()
        titles[index] = value
        mp4TitleDraft = titles
        editsChanged()
    }

    function updateStart(index, value) {
        if (index < 0 || index >= mp4StartDraft.length)
            return
        const starts = mp4StartDraft.slice()
        starts[index] = value
        mp4StartDraft = starts
        editsChanged()
    }

    function insertChapter(after) {
        if (after < 0 || after >= mp4TitleDraft.length || mp4TitleDraft.length >= maxChapters)
            return
        const next = after + 1 < mp4StartDraft.length ? Number(mp4StartDraft[after + 1])
                                                      : Number((samplesRow.sampleTable || {}).durationSeconds || 0)
        const titles = mp4TitleDraft.slice()
        const starts = mp4StartDraft.slice()
        titles.splice(after + 1, 0, "New chapter")
        starts.splice(after + 1, 0, seconds3((Number(starts[after]) + next) / 2))
        mp4TitleDraft = titles
        mp4StartDraft = starts
        editsChanged()
    }

    function deleteChapter(index) {
        if (index < 0 || index >= mp4TitleDraft.length || mp4TitleDraft.length <= 1)
            return
        const titles = mp4TitleDraft.slice()
        const starts = mp4StartDraft.slice()
        titles.splice(index, 1)
        starts.splice(index, 1)
        if (index === 0)
            starts[0] = "0.000"
        mp4TitleDraft = titles
        mp4StartDraft = starts
        editsChanged()
    }

    function previewChapterEdit() {
        const entries = mp4TitleDraft.map((title, i) => ({ title: title, startTime: Number(mp4StartDraft[i]) }))
        mp4TitlePlan = document.previewMp4ChapterEdit(entries)
        titleAcknowledge.checked = false
    }

    function linesHeight(rows, most) {
        return Math.min(most, Math.max(42, 24 * (rows || []).length))
    }

    function selectedText(record) {
        if (record.readOnly === true)
            return "Protected record · " + (record.reason || "")
        const head = (record.title || "Untitled") + " · " + (record.elementId || "Unknown ID")
        if (record.kind === "toc")
            return head + "\nChildren: " + (record.children || []).join(", ")
        return head + "\n" + seconds3(Number(record.startTime || 0) / 1000) + "–"
               + seconds3(Number(record.endTime || 0) / 1000) + " seconds"
    }

    Connections {
        target: dialog.document
        ignoreUnknownSignals: true
        function onStructureCheckChanged() { dialog.resetPlans() }
    }

    ScrollView {
        id: scroller
        objectName: "structureReviewScroll"
        contentWidth: availableWidth
        clip: true
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 8

            Flow {
                spacing: 8
                Layout.fillWidth: true
                ChromeButton {
                    objectName: "checkCurrentStructureButton"
                    text: "Check Current File"
                    enabled: dialog.document.loaded === true && !dialog.busy
                    onClicked: dialog.document.checkCurrentFileStructure()
                }
                ChromeButton {
                    objectName: "chooseStructureFileButton"
                    text: "Choose File…"
                    enabled: !dialog.busy
                    onClicked: structureFileDialog.open()
                }
            }
            Label {
                objectName: "structureCheckPath"
                text: dialog.busy ? "Checking file identity, metadata, streams and complete audio decode…"
                                  : dialog.hasReport ? dialog.checkReport.path
                                                     : "Choose a file to inspect, including files that cannot open in the editor."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }
            Label {
                objectName: "structureCheckError"
                visible: !dialog.busy && (dialog.document.error || "") !== ""
                text: dialog.document.error || ""
                color: Theme.error
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "structureCheckVerdict"
                visible: dialog.hasReport
                text: dialog.checkReport.status === "checks-passed"
                      ? "Checks passed within the stated scope."
                      : "Review findings. Failed or unverified checks need attention."
                color: dialog.checkReport.status === "checks-passed" ? Theme.accent : Theme.warning
                font.pixelSize: Theme.fontSize(14)
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Repeater {
                model: dialog.rowLabels.filter(row => dialog.mp4Report || !row.mp4)
                delegate: ColumnLayout {
                    required property var modelData
                    readonly property var row: dialog.checkReport[modelData.key] || ({})
                    objectName: "structureRow_" + modelData.key
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        text: modelData.label + " · " + (row.status || "Not checked")
                        color: Theme.text
                        font.pixelSize: Theme.fontSize(13)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: (row.detail || "") !== ""
                        text: row.detail || ""
                        color: Theme.warning
                        font.pixelSize: Theme.fontSize(12)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            Repeater {
                model: (dialog.checkReport.containerLayout || {}).chapterModels || []
                delegate: Label {
                    required property var modelData
                    required property int index
                    objectName: "structureChapterModel" + index
                    text: "MP4 chapter representation · " + modelData.kind + " · " + modelData.status + " · "
                          + modelData.path
                          + (modelData.count !== undefined && modelData.count !== null
                             ? " · " + modelData.count + " entries/references" : "")
                    color: modelData.status === "parsed" || modelData.status === "references-only"
                           ? Theme.secondary : Theme.warning
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            // Chapter editing in a reviewed copy.
            ChromeButton {
                objectName: "reviewMp4ChapterTitlesButton"
                text: "Edit, add or delete chapters in a reviewed copy…"
                visible: dialog.samplesRow.status === "passed" && dialog.timelineRow.status === "passed"
                enabled: !dialog.busy
                onClicked: dialog.openChapterEditor()
            }
            ColumnLayout {
                objectName: "mp4ChapterEditor"
                visible: dialog.mp4TitleEditorOpen
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: "Edit chapters in both MP4 representations"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(14)
                    font.weight: Font.DemiBold
                }
                Label {
                    text: "Change titles and starts, add chapters, or delete chapters. The first start remains 0 and "
                          + "the existing track end is preserved. No file changes until you review and save a new copy."
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Repeater {
                    model: dialog.mp4TitleDraft.length
                    delegate: RowLayout {
                        required property int index
                        spacing: 6
                        Layout.fillWidth: true
                        Label {
                            text: "Chapter " + (index + 1)
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(12)
                            Layout.preferredWidth: 90
                        }
                        DarkField {
                            objectName: "mp4ChapterStartField" + index
                            text: dialog.mp4StartDraft[index] || ""
                            maximumLength: 20
                            readOnly: index === 0
                            Accessible.name: "MP4 chapter " + (index + 1) + " start seconds"
                            Layout.preferredWidth: 110
                            onTextEdited: dialog.updateStart(index, text)
                        }
                        DarkField {
                            objectName: "mp4ChapterTitleField" + index
                            text: dialog.mp4TitleDraft[index] || ""
                            maximumLength: 255
                            Accessible.name: "MP4 chapter " + (index + 1) + " title"
                            Layout.fillWidth: true
                            onTextEdited: dialog.updateTitle(index, text)
                        }
                        ChromeButton {
                            objectName: "insertMp4ChapterButton" + index
                            text: "+"
                            Accessible.name: "Add chapter after " + (index + 1)
                            enabled: dialog.mp4TitleDraft.length < dialog.maxChapters
                            onClicked: dialog.insertChapter(index)
                        }
                        ChromeButton {
                            objectName: "deleteMp4ChapterButton" + index
                            text: "−"
                            Accessible.name: "Delete chapter " + (index + 1)
                            enabled: dialog.mp4TitleDraft.length > 1
                            onClicked: dialog.deleteChapter(index)
                        }
                    }
                }
                ChromeButton {
                    objectName: "previewMp4ChapterTitlesButton"
                    text: "Preview Complete Chapter Changes"
                    enabled: !dialog.busy
                    onClicked: dialog.previewChapterEdit()
                }
                Label {
                    objectName: "mp4TitlePlanError"
                    visible: dialog.mp4TitlePlan.ok === false
                    text: dialog.mp4TitlePlan.error || "These MP4 chapter changes cannot be saved by the bounded copy path."
                    color: Theme.error
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ColumnLayout {
                    objectName: "mp4TitlePlanBlock"
                    visible: dialog.mp4TitlePlan.ok === true
                    spacing: 6
                    Layout.fillWidth: true
                    Label {
                        text: dialog.mp4TitlePlan.detail || ""
                        color: Theme.text
                        font.pixelSize: Theme.fontSize(12)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Label { text: "Current chapters:"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
                    PlanLines {
                        objectName: "mp4TitleRemovedLines"
                        text: dialog.chapterLines(dialog.mp4TitlePlan.removed, false)
                        Layout.preferredHeight: dialog.linesHeight(dialog.mp4TitlePlan.removed, 140)
                    }
                    Label { text: "Chapters in the new copy:"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
                    PlanLines {
                        objectName: "mp4TitleRebuiltLines"
                        text: dialog.chapterLines(dialog.mp4TitlePlan.rebuilt, false)
                        Layout.preferredHeight: dialog.linesHeight(dialog.mp4TitlePlan.rebuilt, 140)
                    }
                    CheckBox {
                        id: titleAcknowledge
                        objectName: "mp4TitleAcknowledge"
                        text: "I reviewed every chapter, title, start time and the new-copy scope"
                    }
                    ChromeButton {
                        objectName: "saveMp4ChapterTitlesButton"
                        text: "Save Edited Chapter Copy…"
                        primary: true
                        enabled: titleAcknowledge.checked && !dialog.busy
                        onClicked: mp4TitleCopyDialog.open()
                    }
                }
            }

            // Chapter-list rebuild from the demuxed timeline.
            ChromeButton {
                objectName: "reviewMp4ChapterListRepairButton"
                text: "Review chapter-list rebuild"
                visible: dialog.timelineRow.status === "failed"
                enabled: !dialog.busy
                onClicked: {
                    dialog.mp4RepairPlan = dialog.document.previewMp4ChapterListRepair()
                    repairAcknowledge.checked = false
                }
            }
            Label {
                objectName: "mp4RepairPlanError"
                visible: dialog.mp4RepairPlan.ok === false
                text: dialog.mp4RepairPlan.error || "This MP4 cannot use the bounded chapter-list rebuild."
                color: Theme.error
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "mp4RepairPlanBlock"
                visible: dialog.mp4RepairPlan.ok === true
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: "Review one chapter-list deletion and rebuild"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(14)
                    font.weight: Font.DemiBold
                }
                Label {
                    text: dialog.mp4RepairPlan.detail || ""
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: dialog.mp4RepairPlan.removedCorrupt === true ? "Remove the entire malformed list:"
                                                                        : "Remove the conflicting list and its entries:"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
                Label {
                    visible: dialog.mp4RepairPlan.removedCorrupt === true
                    text: dialog.mp4RepairPlan.removedDetail || ""
                    color: Theme.warning
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                PlanLines {
                    objectName: "mp4RepairRemovedLines"
                    text: (dialog.mp4RepairPlan.removed || []).length === 0 && dialog.mp4RepairPlan.removedCorrupt === true
                          ? "No complete entries could be trusted."
                          : dialog.chapterLines(dialog.mp4RepairPlan.removed, true)
                    Layout.preferredHeight: dialog.linesHeight(dialog.mp4RepairPlan.removed, 120)
                }
                Label {
                    text: "Rebuild the list from the demuxed chapter timeline:"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
                PlanLines {
                    objectName: "mp4RepairRebuiltLines"
                    text: dialog.chapterLines(dialog.mp4RepairPlan.rebuilt, false)
                    Layout.preferredHeight: dialog.linesHeight(dialog.mp4RepairPlan.rebuilt, 120)
                }
                CheckBox {
                    id: repairAcknowledge
                    objectName: "mp4RepairAcknowledge"
                    text: "I reviewed the list removal and complete rebuilt chapters"
                }
                ChromeButton {
                    objectName: "saveMp4ChapterListCopyButton"
                    text: "Save Rebuilt Copy…"
                    primary: true
                    enabled: repairAcknowledge.checked && !dialog.busy
                    onClicked: mp4RepairCopyDialog.open()
                }
            }

            // Chapter text-track rebuild from the intact chapter list.
            ChromeButton {
                objectName: "reviewMp4ChapterTrackRepairButton"
                text: "Review chapter text-track rebuild"
                visible: dialog.samplesRow.status === "failed"
                enabled: !dialog.busy
                onClicked: {
                    dialog.mp4TrackPlan = dialog.document.previewMp4ChapterTrackRepair()
                    trackAcknowledge.checked = false
                }
            }
            Label {
                objectName: "mp4TrackPlanError"
                visible: dialog.mp4TrackPlan.ok === false
                text: dialog.mp4TrackPlan.error || "This chapter text track cannot use the bounded rebuild."
                color: Theme.error
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "mp4TrackPlanBlock"
                visible: dialog.mp4TrackPlan.ok === true
                spacing: 6
                Layout.fillWidth: true
                Label {
                    text: "Review chapter text-track sample retirement and rebuild"
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(14)
                    font.weight: Font.DemiBold
                }
                Label {
                    text: dialog.mp4TrackPlan.detail || ""
                    color: Theme.text
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: "Retire these sample references; original media bytes remain unchanged:"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                PlanLines {
                    objectName: "mp4TrackRemovedLines"
                    text: dialog.sampleLines(dialog.mp4TrackPlan.removed)
                    Layout.preferredHeight: dialog.linesHeight(dialog.mp4TrackPlan.removed, 140)
                }
                Label {
                    text: "Rebuild all chapter text samples from the intact chapter list:"
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                PlanLines {
                    objectName: "mp4TrackRebuiltLines"
                    text: dialog.chapterLines(dialog.mp4TrackPlan.rebuilt, false)
                    Layout.preferredHeight: dialog.linesHeight(dialog.mp4TrackPlan.rebuilt, 140)
                }
                CheckBox {
                    id: trackAcknowledge
                    objectName: "mp4TrackAcknowledge"
                    text: "I reviewed the sample retirement and complete rebuilt chapters"
                }
                ChromeButton {
                    objectName: "saveMp4ChapterTrackCopyButton"
                    text: "Save Rebuilt Track Copy…"
                    primary: true
                    enabled: trackAcknowledge.checked && !dialog.busy
                    onClicked: mp4TrackCopyDialog.open()
                }
            }

            Label {
                objectName: "structureChapterWarning"
                visible: (dialog.checkReport.chapterWarning || "") !== ""
                text: "Chapter structure · " + (dialog.checkReport.chapterWarning || "")
                color: Theme.warning
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Flow {
                visible: Array.isArray(dialog.timelineRow.entries)
                spacing: 6
                Layout.fillWidth: true
                ChromeButton {
                    objectName: "showChapterLocationsButton"
                    text: "Chapter locations"
                    onClicked: graph.showBranch("Chapter locations")
                }
                ChromeButton {
                    objectName: "showChapterSamplesButton"
                    text: "Text samples"
                    visible: dialog.samplesRow.status !== undefined && dialog.samplesRow.status !== "absent"
                    onClicked: graph.showBranch("Referenced text samples")
                }
                ChromeButton {
                    objectName: "showChapterTimelineButton"
                    text: "Demuxed timeline"
                    onClicked: graph.showBranch("Demuxed chapter timeline")
                }
                ChromeButton {
                    objectName: "showAtomLayoutButton"
                    text: "File atom tree"
                    onClicked: graph.showBranch("Atom layout")
                }
                ChromeButton {
                    objectName: "showSampleMapButton"
                    text: "Samples in atom tree"
                    visible: !!dialog.samplesRow.sampleTable
                    onClicked: graph.showBranch("Chapter sample map")
                }
            }
            ChapterHierarchy {
                id: graph
                objectName: "checkedChapterStructureGraph"
                visible: dialog.hasReport
                document: ({ chapters: dialog.checkReport.chapters || [], filePath: dialog.checkReport.path || "",
                             tagVersionLabel: "Inspected metadata" })
                structureReport: dialog.checkReport
                graphHeight: 400
                selectedRecord: dialog.selectedRecord
                Layout.fillWidth: true
                onRecordSelected: index => dialog.selectedRecord = index
            }
            Label {
                objectName: "structureSelectedRecord"
                visible: dialog.selectedRecord >= 0 && Object.keys(dialog.selected).length > 0
                text: dialog.selectedText(dialog.selected)
                color: Theme.text
                font.pixelSize: Theme.fontSize(13)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "structureCheckScope"
                text: dialog.checkReport.scope
                      || "This check does not modify files. Unsupported tools, decoders and structures stay unverified."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                visible: dialog.hasReport
                text: "The structure check is read only. Reviewed strict-ID3 repair is available from the Chapters "
                      + "page. Supported MP4 chapter damage can be rebuilt, or healthy chapters added, deleted and "
                      + "edited, into a new copy after review; other container/audio failures remain unchanged."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ChromeButton {
            objectName: "cancelStructureCheckButton"
            text: "Cancel Check"
            visible: dialog.busy
            onClicked: dialog.document.cancelOperation()
        }
        ChromeButton {
            objectName: "closeStructureCheckButton"
            text: "Done"
            enabled: !dialog.busy
            onClicked: dialog.close()
        }
    }

    FileDialog {
        id: structureFileDialog
        objectName: "structureFileDialog"
        title: "Check an audio file's structure"
        fileMode: FileDialog.OpenFile
        onAccepted: dialog.document.checkFileStructure(dialog.localUrl(selectedFile, currentFolder))
    }
    FileDialog {
        id: mp4RepairCopyDialog
        objectName: "mp4RepairCopyDialog"
        title: "Save reviewed MP4 chapter-list copy"
        fileMode: FileDialog.SaveFile
        nameFilters: ["MP4 audio (*.m4a *.m4b *.mp4)"]
        onAccepted: dialog.document.saveReviewedMp4ChapterListCopy(dialog.reviewedRequest(dialog.mp4RepairPlan),
                                                                   dialog.localUrl(selectedFile, currentFolder))
    }
    FileDialog {
        id: mp4TrackCopyDialog
        objectName: "mp4TrackCopyDialog"
        title: "Save reviewed MP4 chapter-track copy"
        fileMode: FileDialog.SaveFile
        nameFilters: ["MP4 audio (*.m4a *.m4b *.mp4)"]
        onAccepted: dialog.document.saveReviewedMp4ChapterTrackCopy(dialog.reviewedRequest(dialog.mp4TrackPlan),
                                                                    dialog.localUrl(selectedFile, currentFolder))
    }
    FileDialog {
        id: mp4TitleCopyDialog
        objectName: "mp4TitleCopyDialog"
        title: "Save reviewed MP4 chapter copy"
        fileMode: FileDialog.SaveFile
        nameFilters: ["MP4 audio (*.m4a *.m4b *.mp4)"]
        onAccepted: dialog.document.saveReviewedMp4ChapterEditCopy(dialog.reviewedRequest(dialog.mp4TitlePlan),
                                                                   dialog.localUrl(selectedFile, currentFolder))
    }
}
