import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Converts the leading ID3v2 tag of an elementary-stream file to v2.3 or
// v2.4: the user decides per frame, acknowledges every decision page and
// stages the conversion into the draft. The document runs the review; this
// panel keeps only the decisions and the page being shown.
SurfaceCard {
    id: panel
    objectName: "compatibilityPanel"

    required property QtObject document
    property var resolutions: ({})
    property int page: 0
    readonly property var report: document.compatibilityReport || ({})
    readonly property var original: document.originalMetadata || ({})
    readonly property bool reportOk: report.ok === true
    readonly property int pages: Math.max(1, Math.ceil((Number(report.frameCount) || 0) / 512))
    readonly property var encodings: versionBox.currentIndex === 0
        ? [{ name: "UTF-16", key: "utf16" }, { name: "Latin-1", key: "latin1" }]
        : [{ name: "UTF-8", key: "utf8" }, { name: "UTF-16", key: "utf16" }, { name: "Latin-1", key: "latin1" }]
    readonly property bool busy: document.busy === true
    readonly property bool staged: document.compatibilityStaged === true
    readonly property bool legacy: document.legacyConversionRequired === true
    readonly property bool idle: document.compatibilityAvailable === true && !busy && !staged
    readonly property bool needsAttention: reportOk && (Number(report.structuralUnresolved) > 0
                                                        || Number(report.unresolved) > 0
                                                        || Number(report.limitedConversions) > 0)
    // The page's change and issue rows as one list by frame index: a frame
    // that needs a decision comes only as an issue row.
    readonly property var rows: {
        if (!reportOk)
            return []
        const byIndex = {}
        const changes = report.changes || []
        for (let i = 0; i < changes.length; ++i)
            byIndex[changes[i].index] = { row: changes[i], issue: null }
        const issues = report.issues || []
        for (let i = 0; i < issues.length; ++i) {
            const at = issues[i].index
            if (byIndex.hasOwnProperty(at))
                byIndex[at].issue = issues[i]
            else
                byIndex[at] = { row: issues[i], issue: issues[i] }
        }
        return Object.keys(byIndex).map(Number).sort((a, b) => a - b).map(at => byIndex[at])
    }

    function invalidate() {
        resolutions = {}
        page = 0
        document.resetCompatibilityReview()
    }

    function preview() {
        const plan = { version: versionBox.currentIndex === 0 ? 3 : 4,
                       encoding: encodings[Math.max(0, encodingBox.currentIndex)].key,
                       resolutions: resolutions, page: page }
        if (legacy) {
            plan.normalize = normalizeBox.checked
            plan.archiveSource = archiveBox.checked
        }
        document.previewCompatibility(plan)
    }

    function showFrame(index) {
        for (let i = 0; i < rows.length; ++i) {
            if (Number(rows[i].row.index) === index) {
                decisions.centre(i)
                return
            }
        }
    }

    // The action a row takes now: an issue's selection, else the change's
    // action, where a merge is the automatic conversion.
    function currentAction(entry) {
        const action = entry.issue ? entry.issue.selected : entry.row.action
        return !action || action === "merge" ? "auto" : String(action)
    }

    function actionsFor(entry) {
        const list = [{ text: "Convert", key: "auto" }, { text: "Archive original", key: "archive" },
                      { text: "Discard frame", key: "drop" }]
        const named = { first: "Keep first value", reduce: "Reduce timestamp", split: "Split at slashes" }
        const choices = entry.issue && entry.issue.choices ? entry.issue.choices : []
        const has = key => list.some(item => item.key === key)
        for (let i = 0; i < choices.length; ++i) {
            const key = String(choices[i])
            if (!has(key))
                list.push({ text: named.hasOwnProperty(key) ? named[key] : "Keep literal text", key: key })
        }
        // A decision taken earlier stays shown once its issue is resolved.
        const current = currentAction(entry)
        if (!has(current))
            list.push({ text: named.hasOwnProperty(current) ? named[current]
                                                            : current === "literal" ? "Keep literal text" : current,
                        key: current })
        return list
    }

    function decide(index, key) {
        const copy = Object.assign({}, resolutions)
        if (key === "auto")
            delete copy[String(index)]
        else
            copy[String(index)] = key
        resolutions = copy
        preview()
    }

    function summary() {
        if (!reportOk)
            return ""
        // A count of open structural decisions; a flag in older replies.
        if (Number(report.structuralUnresolved) > 0)
            return "Review the structure and archive choice above, then acknowledge normalization."
        if (Number(report.unresolved) > 0)
            return report.unresolved + " frame(s) need a decision. Originals are preserved until saving."
        if (Number(report.limitedConversions) > 0)
            return "Text exceeds the complete review limit. Archive or discard each marked frame as a whole."
        return "Ready · " + (report.archives || 0) + " archived · " + (report.discarded || 0) + " discarded · "
               + (report.restored || 0) + " restored"
    }

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onFieldsChanged() {
            if (panel.staged)
                return
            panel.resolutions = {}
            panel.page = 0
        }
        function onDocumentChanged() {
            if (panel.staged)
                return
            normalizeBox.checked = false
            archiveBox.checked = true
            panel.resolutions = {}
            panel.page = 0
        }
    }

    implicitHeight: legacy ? 500 : 340

    contentItem: ColumnLayout {
        spacing: 8

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true

            Label {
                text: "ID3 compatibility"
                color: Theme.text
                font.pixelSize: Theme.fontSize(16)
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "compatibilityGuidance"
                text: panel.document.compatibilityAvailable !== true
                      ? "Version conversion is available for MP3, MP2, AC3, EAC3 and TTA files. Other containers keep their current tag format."
                      : panel.staged
                        ? "Conversion is staged. Metadata is read only until Clear Conversion; earlier edits are retained. Save Copy or Write Metadata applies it."
                        : "Choose a version and encoding, review every decision page, then apply the conversion to your draft."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                ComboBox {
                    id: versionBox
                    objectName: "compatibilityVersion"
                    model: ["ID3v2.3", "ID3v2.4"]
                    currentIndex: 1
                    enabled: panel.idle
                    implicitWidth: 145
                    implicitHeight: Theme.controlHeight(36)
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.name: "Target ID3 version"
                    onActivated: {
                        encodingBox.currentIndex = 0
                        panel.invalidate()
                    }
                }
                ComboBox {
                    id: encodingBox
                    objectName: "compatibilityEncoding"
                    model: panel.encodings
                    textRole: "name"
                    valueRole: "key"
                    enabled: panel.idle
                    implicitWidth: 125
                    implicitHeight: Theme.controlHeight(36)
                    font.pixelSize: Theme.fontSize(13)
                    Accessible.name: "Target text encoding"
                    onActivated: panel.invalidate()
                }
                ChromeButton {
                    objectName: "previewCompatibilityButton"
                    text: "Review"
                    enabled: panel.idle
                    onClicked: panel.preview()
                }
                Item { Layout.fillWidth: true }
                ChromeButton {
                    objectName: "clearCompatibilityButton"
                    text: "Clear Conversion"
                    visible: panel.staged
                    enabled: !panel.busy
                    onClicked: {
                        panel.document.clearCompatibility()
                        panel.resolutions = {}
                        panel.page = 0
                    }
                }
            }
            ColumnLayout {
                visible: panel.legacy
                spacing: 4
                Layout.fillWidth: true
                Label {
                    objectName: "legacySourceLine"
                    text: "Original ID3v2." + (panel.original.sourceVersion ?? "")
                          + " · read only until conversion is saved"
                    color: Theme.warning
                    font.pixelSize: Theme.fontSize(12)
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 64
                    TextArea {
                        objectName: "legacyNormalizationNotes"
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.fontSize(12)
                        text: (panel.original.normalizationNotes || []).join("\n")
                        Accessible.name: "Original tag structure changes"
                        background: Rectangle { color: Theme.entry; radius: 7; border.color: Theme.border }
                    }
                }
                RowLayout {
                    spacing: 12
                    CheckBox {
                        id: normalizeBox
                        objectName: "legacyNormalizeAcknowledgement"
                        text: "Normalize the reviewed structure to ordinary ID3"
                        checked: false
                        enabled: panel.idle
                        font.pixelSize: Theme.fontSize(12)
                        onToggled: {
                            panel.invalidate()
                            panel.preview()
                        }
                    }
                    CheckBox {
                        id: archiveBox
                        objectName: "legacyArchiveSource"
                        text: "Keep the exact original tag in a private archive"
                        checked: true
                        enabled: panel.idle
                        font.pixelSize: Theme.fontSize(12)
                        onToggled: {
                            panel.invalidate()
                            panel.preview()
                        }
                    }
                }
            }
            Label {
                objectName: "compatibilitySummary"
                text: panel.summary()
                visible: text !== ""
                color: panel.needsAttention ? Theme.warning : Theme.accent
                font.pixelSize: Theme.fontSize(13)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        ListView {
            id: decisions
            objectName: "compatibilityDecisions"
            model: panel.rows
            // Brings the decision row of one frame (by its tag index) into view.
            function showFrame(index) { panel.showFrame(Number(index)) }
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {}
            // Rows differ in height: each pass centres on the sizes the one
            // before created. Rows that finish their layout later (a slow
            // machine, text shaped late) move the target again, so the view
            // keeps centring it for a moment, until the user scrolls.
            property int centreTarget: -1
            property int centrePasses: 0
            function centre(at) {
                for (let pass = 0; pass < 3; ++pass) {
                    positionViewAtIndex(at, ListView.Center)
                    forceLayout()
                }
                centreTarget = at
                centrePasses = 0
                centreTimer.restart()
            }
            onMovementStarted: {
                centreTarget = -1
                centreTimer.stop()
            }
            Timer {
                id: centreTimer
                interval: 16
                repeat: true
                onTriggered: {
                    if (decisions.centreTarget < 0 || decisions.centreTarget >= decisions.count
                            || ++decisions.centrePasses > 60) {
                        stop()
                        decisions.centreTarget = -1
                        return
                    }
                    decisions.positionViewAtIndex(decisions.centreTarget, ListView.Center)
                }
            }
            delegate: CompatibilityDecisionRow {
                width: ListView.view.width
                entry: modelData
                actions: panel.actionsFor(modelData)
                currentAction: panel.currentAction(modelData)
                boxEnabled: !panel.busy && !panel.staged
                onDecided: key => panel.decide(Number(modelData.row.index), key)
            }
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                text: panel.legacy
                      ? "The complete archive keeps original leading tag bytes only, including headers and escapes. Other players cannot use it; automatic restoration is not available. Per-frame archives contain normalized frames."
                      : "Archived fields are retained privately and unavailable to other players. Converting back can restore their original bytes and encoding."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(11)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            GridLayout {
                columns: panel.width >= 650 ? 5 : 3
                columnSpacing: 8
                rowSpacing: 6
                Layout.fillWidth: true
                ChromeButton {
                    objectName: "compatibilityPreviousPage"
                    text: "Previous"
                    enabled: panel.idle && panel.page > 0 && panel.reportOk
                    onClicked: {
                        panel.page = panel.page - 1
                        panel.preview()
                    }
                }
                Label {
                    objectName: "compatibilityPageLabel"
                    text: panel.reportOk ? "Page " + (panel.page + 1) + " / " + panel.pages + " · "
                                           + panel.document.compatibilityReviewedCount + " reviewed" : ""
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                ChromeButton {
                    objectName: "compatibilityNextPage"
                    text: "Next"
                    enabled: panel.idle && panel.page + 1 < panel.pages && panel.reportOk
                    onClicked: {
                        panel.page = panel.page + 1
                        panel.preview()
                    }
                }
                ChromeButton {
                    objectName: "reviewCompatibilityPageButton"
                    text: panel.document.compatibilityPageReviewed === true ? "Page Reviewed" : "Reviewed This Page"
                    enabled: !panel.busy && !panel.staged && panel.reportOk && panel.report.ready === true
                             && panel.document.compatibilityPageReviewed !== true
                    onClicked: panel.document.acknowledgeCompatibilityPage()
                }
                ChromeButton {
                    objectName: "stageCompatibilityButton"
                    text: "Apply to Draft"
                    primary: true
                    enabled: panel.document.compatibilityCanStage === true
                    onClicked: panel.document.stageCompatibility()
                }
            }
        }
    }
}
