import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The review of a parsed LRC file before its cues join the draft: the user
// decides about the offset and confirms that header tags stay behind.
// However it closes, the document's parse result is dropped.
WindowDialog {
    id: dialog

    required property QtObject document
    required property Item lyricsPanel
    property string validation: ""
    readonly property var review: document.lyricImport || ({})
    readonly property var cues: review.cues || []
    readonly property var headers: review.metadata || []
    readonly property int offsetMs: review.offsetMs || 0

    objectName: "lyricsImportReview"
    title: "Review LRC import"
    width: Math.min(620, parent ? parent.width - 32 : 620)
    height: Math.min(570, parent ? parent.height - 48 : 570)
    closePolicy: Popup.CloseOnEscape
    onClosed: document.clearLyricImport()

    function openReview() {
        validation = ""
        languageField.text = "XXX"
        descriptionField.text = "LRC"
        offsetChoice.currentIndex = offsetMs === 0 ? 0 : -1
        headersBox.checked = headers.length === 0
        open()
    }

    function reviewText() {
        const lines = headers.map(tag => tag.key + ": " + tag.value)
        lines.push("")
        for (const cue of cues)
            lines.push((Number(cue.time) / 1000).toFixed(3) + " s · " + cue.text)
        return lines.join("\n")
    }

    function apply() {
        if (document.stageLrc(languageField.text, descriptionField.text, offsetChoice.currentIndex === 1,
                              headersBox.checked)) {
            lyricsPanel.reresolve()
            close()
        } else {
            validation = lyricsPanel.refusal()
        }
    }

    Label {
        text: dialog.cues.length + " timed lines · original LRC file preserved"
        font.weight: Font.DemiBold
        color: Theme.text
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        DarkField {
            id: languageField
            objectName: "importLyricLanguage"
            maximumLength: 3
            Accessible.name: "Imported lyric language"
            Layout.preferredWidth: 90
        }
        DarkField {
            id: descriptionField
            objectName: "importLyricDescription"
            maximumLength: 1024
            Accessible.name: "Imported lyric description"
            Layout.fillWidth: true
        }
    }
    Label {
        objectName: "lyricOffsetText"
        text: "Timestamp offset: " + dialog.offsetMs + " ms"
        color: Theme.text
    }
    ComboBox {
        id: offsetChoice
        objectName: "lyricOffsetChoice"
        model: ["Keep written timestamps", "Apply offset · positive moves lyrics earlier"]
        displayText: currentIndex < 0 ? "Choose how to handle the offset" : currentText
        implicitHeight: Theme.controlHeight(36)
        Accessible.name: "LRC offset decision"
        Layout.fillWidth: true
    }
    Label {
        objectName: "lyricReorderNote"
        visible: dialog.review.reordered === true
        text: "Cue lines will be ordered by time. Equal-time lines keep their original order."
        color: Theme.warning
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ScrollView {
        id: textScroll
        contentWidth: availableWidth
        Layout.fillWidth: true
        Layout.fillHeight: true
        TextArea {
            objectName: "lyricImportText"
            readOnly: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.pixelSize: Theme.fontSize(13)
            color: Theme.text
            text: dialog.reviewText()
            Accessible.name: "LRC header and cue review"
            background: Rectangle { color: Theme.entry; radius: 7 }
        }
    }
    CheckBox {
        id: headersBox
        objectName: "lyricHeadersReviewed"
        text: "Embed timed lines only; header tags stay in the original LRC file."
        Layout.fillWidth: true
        contentItem: Text {
            text: headersBox.text
            font: headersBox.font
            color: Theme.text
            wrapMode: Text.Wrap
            leftPadding: headersBox.indicator.width + headersBox.spacing
            verticalAlignment: Text.AlignVCenter
        }
    }
    Label {
        objectName: "lyricImportValidation"
        visible: dialog.validation !== ""
        text: dialog.validation
        color: Theme.error
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            objectName: "cancelLrcImportButton"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ChromeButton {
            objectName: "applyLrcImportButton"
            text: "Add to Draft"
            primary: true
            enabled: headersBox.checked && offsetChoice.currentIndex >= 0 && dialog.document.busy !== true
            onClicked: dialog.apply()
        }
    }
}
