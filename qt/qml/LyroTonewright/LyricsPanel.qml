import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The lyric records of the current draft, plain or timed. Every change
// builds the whole new list and hands it to the document, which stages or
// refuses it; LRC files come in through a review and go out as new files.
ColumnLayout {
    id: panel

    required property QtObject document
    property int chosen: 0
    property string chosenIdentity: ""
    readonly property var records: document.lyrics || []
    readonly property var selected: chosen >= 0 && chosen < records.length ? records[chosen] : ({})
    readonly property bool busy: document.busy === true
    readonly property bool writable: document.lyricsWritable === true
    readonly property bool editable: writable && selected.readOnly !== true && records.length > 0
    readonly property bool canAdd: writable && !busy && records.length < 64
    readonly property bool modalOpen: editDialog.visible || importReview.visible || importDialog.visible
                                      || exportDialog.visible
    readonly property var details: document.metadataDetails || ({})
    property alias editDialog: editDialog
    property alias importReview: importReview
    property alias importDialog: importDialog
    property alias exportDialog: exportDialog

    spacing: 10

    function identity(record) {
        return record ? JSON.stringify([record.kind || "", record.language || "", record.description || ""]) : ""
    }

    function choose(index) {
        if (index < 0 || index >= records.length)
            return
        chosen = index
        chosenIdentity = identity(records[index])
    }

    function reresolve() {
        const list = records
        for (let i = 0; i < list.length; ++i) {
            if (chosenIdentity !== "" && identity(list[i]) === chosenIdentity) {
                chosen = i
                return
            }
        }
        chosen = Math.max(0, Math.min(chosen, list.length - 1))
        chosenIdentity = list.length > 0 ? identity(list[chosen]) : ""
    }

    function recordLabel(record) {
        return (record.kind === "plain" ? "Plain" : "Timed") + " · " + (record.language || "Protected")
               + (record.description ? " · " + record.description : "")
    }

    function previewText(record) {
        if (records.length === 0)
            return "No lyric records."
        if (record.kind === "plain")
            return record.text ? record.text : "No editable preview."
        const cues = record.cues || []
        const frames = record.timestampFormat === 1
        return cues.map(cue => (frames ? cue.time + " frames   " : (cue.time / 1000).toFixed(3) + " s   ")
                        + cue.text).join("\n")
    }

    // The document's refusal: its reason, or its status when it gives none.
    function refusal() {
        return document.error ? document.error : (document.status || "")
    }

    function localUrl(value) {
        const text = String(value)
        if (text === "" || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text))
            return value
        return "file://" + text.split("/").map(encodeURIComponent).join("/")
    }

    function remove() {
        const list = records.slice()
        list.splice(chosen, 1)
        document.setLyrics(list)
    }

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onFieldsChanged() { panel.reresolve() }
        function onLyricImportChanged() {
            if (panel.document.lyricImport && panel.document.lyricImport.ok === true)
                importReview.openReview()
            else if (importReview.visible)
                importReview.close()
        }
    }

    Label {
        text: "Lyrics"
        font.pixelSize: Theme.fontSize(16)
        font.weight: Font.DemiBold
        color: Theme.text
    }
    Label {
        text: "Keep plain text or timed cues, with separate languages and descriptions. Changes join the metadata draft."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Flow {
        spacing: 8
        Layout.fillWidth: true
        ChromeButton {
            objectName: "addPlainLyricsButton"
            text: "Add Plain…"
            enabled: panel.canAdd
            onClicked: editDialog.openFor(-1, "plain")
        }
        ChromeButton {
            objectName: "addTimedLyricsButton"
            text: "Add Timed…"
            enabled: panel.canAdd
            onClicked: editDialog.openFor(-1, "synchronized")
        }
        ChromeButton {
            objectName: "importLrcButton"
            text: "Import LRC…"
            enabled: panel.canAdd
            onClicked: importDialog.open()
        }
        ChromeButton {
            objectName: "exportLrcButton"
            text: "Export LRC…"
            enabled: panel.editable && !panel.busy && panel.selected.kind === "synchronized"
                     && panel.selected.timestampFormat === 2 && panel.selected.contentType === 1
            onClicked: {
                exportDialog.selectedFile = panel.document.suggestedLrcUrl()
                exportDialog.open()
            }
        }
    }

    Label {
        objectName: "lyricsWarning"
        visible: panel.document.loaded === true && !panel.writable
        text: panel.details.lyricsLimited ? "More than 64 lyric records. This preview is read only; all records stay preserved."
            : panel.details.sourceReadOnly ? "This source metadata is read only. Existing lyrics are preserved."
            : panel.document.metadataFrozen === true ? "Finish the current metadata review before editing lyrics."
            : "Lyric editing is not yet available for this container. Existing lyrics are preserved."
        color: Theme.warning
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ComboBox {
            objectName: "lyricsRecordSelector"
            model: panel.records.map(panel.recordLabel)
            currentIndex: panel.chosen
            enabled: !panel.busy && panel.records.length > 0
            implicitHeight: Theme.controlHeight(36)
            Accessible.name: "Lyric record"
            Layout.fillWidth: true
            // A new model resets the box's index without touching `chosen`,
            // and a refused pick leaves the box elsewhere: both go back to
            // the chosen record.
            onModelChanged: currentIndex = Qt.binding(() => panel.chosen)
            onActivated: index => {
                panel.choose(index)
                currentIndex = Qt.binding(() => panel.chosen)
            }
        }
        ChromeButton {
            objectName: "editLyricsButton"
            text: "Edit…"
            enabled: panel.editable && !panel.busy
            onClicked: editDialog.openFor(panel.chosen, panel.selected.kind)
        }
        ChromeButton {
            objectName: "removeLyricsButton"
            text: "Remove"
            description: "Remove this lyric record from the draft. Revert restores the original."
            enabled: panel.editable && !panel.busy
            onClicked: panel.remove()
        }
    }

    Label {
        objectName: "lyricsProtected"
        visible: panel.selected.readOnly === true
        text: "Protected · " + (panel.selected.reason || "Original bytes remain unchanged.")
        color: Theme.warning
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: "lyricsModified"
        visible: (panel.document.modifiedFields || []).indexOf("__lyrics") >= 0
        text: "• Modified · review before writing"
        color: Theme.accent
        font.pixelSize: Theme.fontSize(11)
    }

    ScrollView {
        id: textScroll
        contentWidth: availableWidth
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 100
        TextArea {
            objectName: "lyricsPreview"
            readOnly: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            padding: 12
            font.pixelSize: Theme.fontSize(14)
            color: Theme.text
            text: panel.previewText(panel.selected)
            Accessible.name: "Lyric record preview"
            background: Rectangle {
                color: Theme.entry
                radius: 7
                border.width: 1
                border.color: Theme.border
            }
        }
    }

    LyricsEditDialog {
        id: editDialog
        lyricsPanel: panel
    }

    LrcImportReview {
        id: importReview
        document: panel.document
        lyricsPanel: panel
    }

    FileDialog {
        id: importDialog
        objectName: "importLrcDialog"
        title: "Import timed lyrics"
        nameFilters: ["LRC lyrics (*.lrc)"]
        onAccepted: panel.document.importLrc(panel.localUrl(selectedFile))
    }

    FileDialog {
        id: exportDialog
        objectName: "exportLrcDialog"
        title: "Export lyric lines"
        fileMode: FileDialog.SaveFile
        nameFilters: ["LRC lyrics (*.lrc)"]
        defaultSuffix: "lrc"
        onAccepted: panel.document.exportLrc(panel.chosen, panel.localUrl(selectedFile))
    }
}
