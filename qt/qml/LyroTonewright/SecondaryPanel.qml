import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Reviews the trailing ID3v1 tag: synchronise it from the leading-tag draft
// with explicit choices where a value does not fit, or remove it. The
// document runs the review; the panel keeps the choices and the rows of the
// last good report, so choices stay editable while a new review is due.
SurfaceCard {
    id: panel
    objectName: "secondaryPanel"

    required property QtObject document
    property var resolutions: ({})
    property var overrides: ({})
    property var sourceRows: []
    readonly property bool busy: document.busy === true
    readonly property bool staged: document.secondaryStaged === true
    readonly property bool canEdit: document.secondaryAvailable === true && !busy && !staged
    readonly property var report: document.secondaryReport || ({})
    readonly property var original: document.originalMetadata || ({})
    readonly property bool ready: report.ok === true && report.ready === true
    readonly property bool showResults: ready && report.action === "sync"

    function invalidate() {
        document.resetSecondaryReview()
    }

    function preview() {
        const plan = actionBox.currentIndex === 2
            ? { action: "remove" }
            : { action: "sync", version: actionBox.currentIndex === 0 ? "1.1" : "1.0",
                resolutions: resolutions, overrides: overrides }
        document.previewSecondary(plan)
    }

    function choose(field, choice, on) {
        const copy = Object.assign({}, resolutions)
        const list = (copy[field] || []).filter(item => item !== choice)
        if (on)
            list.push(choice)
        if (list.length > 0)
            copy[field] = list
        else
            delete copy[field]
        resolutions = copy
        invalidate()
    }

    function replace(field, value, on) {
        const copy = Object.assign({}, overrides)
        if (on)
            copy[field] = value
        else
            delete copy[field]
        overrides = copy
        invalidate()
    }

    function showField(key) {
        for (let i = 0; i < sourceRows.length; ++i) {
            if (sourceRows[i].field === key) {
                values.positionViewAtIndex(i, ListView.Center)
                values.forceLayout()
                values.positionViewAtIndex(i, ListView.Center)
                return
            }
        }
    }

    function emptyChoices() {
        sourceRows = []
        resolutions = {}
        overrides = {}
    }

    function issueFor(key) {
        const issues = report.issues || []
        for (let i = 0; i < issues.length; ++i) {
            if (issues[i].field === key)
                return issues[i]
        }
        return null
    }

    function summary() {
        if (report.ok !== true)
            return "Choose an action and Review. Changed choices require a new review."
        if (report.ready === true && report.action === "remove")
            return "Ready · remove " + report.removedBytes + " trailing bytes; the leading tag stays intact."
        if (report.ready === true)
            return "Ready · review the resulting values below, then apply to draft."
        return (report.unresolved || 0) + " field(s) need explicit choices. Nothing has been written."
    }

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onSecondaryChanged() {
            const reply = panel.document.secondaryReport || {}
            if (reply.ok === true)
                panel.sourceRows = reply.changes || []
        }
        function onFieldsChanged() {
            if (!panel.staged)
                panel.emptyChoices()
        }
    }

    implicitHeight: 340

    contentItem: ColumnLayout {
        spacing: 8

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: "Trailing ID3v1"
                color: Theme.text
                font.pixelSize: Theme.fontSize(16)
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "secondaryGuidance"
                text: panel.document.secondaryAvailable !== true
                      ? "Secondary-tag review is for MP3, MP2, AC3, EAC3 and TTA. Save or clear a staged ID3v2 conversion first."
                      : panel.staged
                        ? "Secondary change staged. Metadata is read only until Clear; Save Copy or Write Metadata applies it."
                        : "Ordinary writes preserve the trailer. Review synchronization from your leading-tag draft or explicitly remove ID3v1. Latin-1 cannot store every character."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                ComboBox {
                    id: actionBox
                    objectName: "secondaryAction"
                    model: ["Synchronize ID3v1.1", "Synchronize ID3v1.0", "Remove ID3v1"]
                    enabled: panel.canEdit
                    implicitWidth: 205
                    implicitHeight: Theme.controlHeight(36)
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.name: "Trailing tag action"
                    onActivated: {
                        panel.emptyChoices()
                        panel.invalidate()
                    }
                }
                ChromeButton {
                    objectName: "reviewSecondaryButton"
                    text: "Review"
                    enabled: panel.canEdit
                    onClicked: panel.preview()
                }
                Item { Layout.fillWidth: true }
                ChromeButton {
                    objectName: "clearSecondaryButton"
                    text: "Clear"
                    visible: panel.staged
                    enabled: !panel.busy
                    onClicked: {
                        panel.document.clearSecondary()
                        panel.emptyChoices()
                    }
                }
            }
            ChromeButton {
                objectName: "fillSecondaryButton"
                text: "Fill Empty Fields from ID3v1"
                description: "Use the trailer's Latin-1 interpretation only for empty primary fields. Review the metadata draft before saving."
                enabled: panel.document.secondaryAvailable === true && !panel.busy
                         && panel.document.metadataFrozen !== true
                         && !!panel.original.id3v1 && panel.original.id3v1.present === true
                onClicked: panel.document.fillFromSecondary()
            }
            Label {
                objectName: "secondarySummary"
                text: panel.summary()
                color: panel.report.ok === true && panel.report.ready === true ? Theme.accent : Theme.warning
                font.pixelSize: Theme.fontSize(13)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        ListView {
            id: values
            objectName: "secondaryValues"
            model: panel.sourceRows
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}
            delegate: SecondaryFieldRow {
                width: ListView.view.width
                owner: panel
                fieldKey: String(modelData.field || "")
                source: modelData.source || []
            }
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                objectName: "secondaryRemovalNote"
                visible: panel.report.action === "remove"
                text: "Removal discards only the final 128-byte ID3v1 tag. Other trailers and audio are preserved. Write Metadata always asks final confirmation."
                color: Theme.warning
                font.pixelSize: Theme.fontSize(11)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: "Primary Unicode and extended fields stay in ID3v2. Existing backup and source guards apply."
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(11)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ChromeButton {
                    objectName: "stageSecondaryButton"
                    text: "Apply to Draft"
                    primary: true
                    enabled: panel.document.secondaryCanStage === true && !panel.busy
                    onClicked: panel.document.stageSecondary()
                }
            }
        }
    }
}
