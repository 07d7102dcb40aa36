import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The lyric record editor: works on a copy and its cue model, and hands the
// whole new list of records to the document on Apply. A refusal or a draft
// that changed meanwhile keeps the dialog open with the reason.
WindowDialog {
    id: dialog

    required property Item lyricsPanel
    property int editIndex: -1
    property var draft: ({})
    property string baseRecords: ""
    property string validation: ""
    readonly property bool timed: draft.kind === "synchronized"
    readonly property var contentTypes: ["Other", "Lyrics", "Transcription", "Movement", "Events", "Chords", "Trivia",
                                         "Web links", "Image links"]
    property alias cueModel: cueModel
    property alias cueList: cueList

    objectName: "lyricsEditDialog"
    title: (editIndex === -1 ? "Add " : "Edit ") + (timed ? "timed lyrics" : "plain lyrics")
    width: Math.min(760, parent ? parent.width - 32 : 760)
    height: Math.min(620, parent ? parent.height - 48 : 620)
    padding: 16
    titleSize: 18
    closePolicy: Popup.CloseOnEscape
    onOpened: languageField.forceActiveFocus()

    function openFor(index, kind) {
        const doc = lyricsPanel.document
        editIndex = index
        baseRecords = JSON.stringify(doc.lyrics || [])
        validation = ""
        if (index >= 0)
            draft = JSON.parse(JSON.stringify((doc.lyrics || [])[index]))
        else if (kind === "plain")
            draft = { kind: "plain", language: "XXX", description: "", text: "" }
        else
            draft = { kind: "synchronized", language: "XXX", description: "", timestampFormat: 2, contentType: 1,
                      cues: [] }
        cueModel.clear()
        cueModel.append((draft.cues || []).map(cue => {
            const text = String(cue.text || "")
            const breaks = text.startsWith("\n")
            return { seconds: (Number(cue.time) / 1000).toFixed(3), words: breaks ? text.substring(1) : text,
                     lineBreak: breaks }
        }))
        languageField.text = draft.language || ""
        descriptionField.text = draft.description || ""
        plainText.text = draft.text || ""
        contentBox.currentIndex = draft.contentType === undefined ? 0 : draft.contentType
        open()
    }

    // Whole milliseconds of a seconds text, or -1 when it is not a
    // nonnegative number with at most three decimals in the 32-bit range.
    // The pattern comes first: Number() alone would take "1e3".
    function cueMilliseconds(text) {
        if (!/^(\d+(\.\d{1,3})?|\.\d{1,3})$/.test(text))
            return -1
        const ms = Math.round(Number(text) * 1000)
        return ms <= 4294967295 ? ms : -1
    }

    function addCue() {
        let ms = 0
        if (cueModel.count > 0) {
            const last = cueMilliseconds(cueModel.get(cueModel.count - 1).seconds)
            ms = Math.min(Math.max(last, 0) + 1000, 4294967295)
        }
        cueModel.append({ seconds: (ms / 1000).toFixed(3), words: "", lineBreak: cueModel.count > 0 })
        cueList.positionViewAtEnd()
    }

    function apply() {
        const doc = lyricsPanel.document
        if (JSON.stringify(doc.lyrics || []) !== baseRecords) {
            validation = "The lyric draft changed. Close this dialog and review it again."
            return
        }
        const record = JSON.parse(JSON.stringify(draft))
        record.language = languageField.text
        record.description = descriptionField.text
        if (timed) {
            record.contentType = contentBox.currentIndex
            const cues = []
            for (let i = 0; i < cueModel.count; ++i) {
                const cue = cueModel.get(i)
                const ms = cueMilliseconds(cue.seconds)
                if (ms < 0) {
                    validation = "Cue " + (i + 1) + ": use nonnegative seconds with up to three decimal places."
                    return
                }
                cues.push({ time: ms, text: cue.lineBreak ? "\n" + cue.words : cue.words })
            }
            record.cues = cues
        } else {
            record.text = plainText.text
        }
        const list = (doc.lyrics || []).slice()
        if (editIndex === -1)
            list.push(record)
        else
            list[editIndex] = record
        if (!doc.setLyrics(list)) {
            validation = lyricsPanel.refusal()
            return
        }
        lyricsPanel.chosen = editIndex === -1 ? list.length - 1 : editIndex
        lyricsPanel.chosenIdentity = lyricsPanel.identity(record)
        close()
    }

    GridLayout {
        columns: 4
        columnSpacing: 8
        rowSpacing: 6
        Layout.fillWidth: true
        Label { text: "Language"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
        DarkField {
            id: languageField
            objectName: "lyricsLanguage"
            maximumLength: 3
            placeholderText: "XXX"
            Accessible.name: "Three-letter lyric language"
            Layout.preferredWidth: 90
        }
        Label { text: "Description"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
        DarkField {
            id: descriptionField
            objectName: "lyricsDescription"
            maximumLength: 1024
            Accessible.name: "Lyric record description"
            Layout.fillWidth: true
        }
    }
    Label {
        text: "Use a three-letter language code, or XXX for unknown. Each language and description identifies a separate record."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        visible: dialog.timed
        spacing: 8
        Layout.fillWidth: true
        Label { text: "Content"; color: Theme.secondary; font.pixelSize: Theme.fontSize(12) }
        ComboBox {
            id: contentBox
            objectName: "lyricsContentType"
            model: dialog.contentTypes
            implicitHeight: Theme.controlHeight(36)
            Accessible.name: "Timed text content type"
        }
        Item { Layout.fillWidth: true }
        ChromeButton {
            objectName: "addLyricCueButton"
            text: "Add Cue"
            enabled: cueModel.count < 4096
            onClicked: dialog.addCue()
        }
    }
    ScrollView {
        id: textScroll
        contentWidth: availableWidth
        visible: !dialog.timed
        Layout.fillWidth: true
        Layout.fillHeight: true
        TextArea {
            id: plainText
            objectName: "lyricsPlainText"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            padding: 10
            font.pixelSize: Theme.fontSize(14)
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            Accessible.name: "Plain lyric text"
            background: Rectangle {
                color: Theme.entry
                radius: 7
                border.width: plainText.activeFocus ? 2 : 1
                border.color: plainText.activeFocus ? Theme.accent : Theme.border
            }
            // Tab moves the focus on instead of typing a tab.
            Keys.onTabPressed: event => {
                const next = plainText.nextItemInFocusChain(true)
                if (next)
                    next.forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: event => {
                const previous = plainText.nextItemInFocusChain(false)
                if (previous)
                    previous.forceActiveFocus(Qt.BacktabFocusReason)
            }
        }
    }
    ListView {
        id: cueList
        objectName: "lyricsCueList"
        visible: dialog.timed
        spacing: 8
        clip: true
        model: ListModel { id: cueModel }
        Layout.fillWidth: true
        Layout.fillHeight: true
        ScrollBar.vertical: ScrollBar {}
        delegate: LyricCueRow { cues: cueModel }
    }
    Label {
        text: dialog.timed
              ? "Times are seconds with up to three decimal places, in chronological order. New line preserves a line break before that cue."
              : "Whitespace and line breaks are kept. Cancel leaves the metadata draft unchanged."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: "lyricsValidation"
        visible: dialog.validation !== ""
        text: dialog.validation
        color: Theme.error
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            objectName: "cancelLyricsButton"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ChromeButton {
            objectName: "applyLyricsButton"
            text: "Apply to Draft"
            primary: true
            enabled: dialog.lyricsPanel.document.busy !== true
            onClicked: dialog.apply()
        }
    }
}
