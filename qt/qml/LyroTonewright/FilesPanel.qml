import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Smart Filenames workspace: edits the rename rules and the scope, shows
// the rename session's review row by row and asks before anything moves. The
// rows, status and flags belong to the session; the panel keeps only the
// rules and the rule tab.
Item {
    id: panel

    required property QtObject document
    required property QtObject batch
    required property QtObject renamer
    readonly property bool modalOpen: confirmation.visible
    property var rules: ({})
    property int ruleTab: 0
    readonly property bool documentBusy: document.busy === true
    readonly property bool renamerBusy: renamer.busy === true
    readonly property bool undoing: renamer.undoing === true
    readonly property int readyCount: renamer.readyCount || 0
    readonly property int fileCount: document.files ? document.files.length : 0
    readonly property int selectedCount: batch.selectedPaths ? batch.selectedPaths.length : 0
    // A short window keeps the rules and the review usable by leaving out the
    // hints and tightening the spacing.
    readonly property bool shortHeight: height < 600

    function previewNames() {
        renamer.review(scope.currentIndex, rules)
    }
    function selectScope(index) {
        scope.currentIndex = index
        renamer.invalidate()
    }
    // A new map each time, so every binding on the rules re-evaluates.
    function setRule(key, value) {
        const next = Object.assign({}, rules)
        next[key] = value
        rules = next
        renamer.invalidate()
    }
    function resetRules() {
        rules = ({})
        renamer.invalidate()
    }
    function ruleText(key) {
        const value = rules[key]
        return value === undefined || value === null ? "" : String(value)
    }
    function presetIndex() {
        const template = ruleText("template")
        if (template === "")
            return 0
        if (template === "%a - %t")
            return 1
        if (template === "%n - %a - %t")
            return 2
        return 3
    }
    function choosePreset(index) {
        if (index === 0)
            setRule("template", "")
        else if (index === 1)
            setRule("template", "%a - %t")
        else if (index === 2)
            setRule("template", "%n - %a - %t")
        else
            setRule("template", ruleText("template") !== "" ? ruleText("template") : "%a - %t")
    }

    objectName: "filesPanel"

    component RuleCombo: ComboBox {
        id: combo
        implicitHeight: Theme.controlHeight(36)
        font.pixelSize: Theme.fontSize(13)
        enabled: !panel.documentBusy
        contentItem: Text {
            leftPadding: 10
            rightPadding: combo.indicator.width + 6
            text: combo.displayText
            font: combo.font
            color: combo.enabled ? Theme.text : Theme.secondary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: Theme.entry
            radius: 7
            border.width: combo.activeFocus ? 2 : 1
            border.color: combo.activeFocus ? Theme.accent : Theme.border
        }
    }

    component RuleTab: TabButton {
        id: tab
        font.pixelSize: Theme.fontSize(13)
        contentItem: Text {
            text: tab.text
            font: tab.font
            color: tab.checked ? Theme.accent : Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Surface {
            tone: tab.checked ? "raised" : "sunken"
            radius: 7
        }
    }

    component RuleText: ColumnLayout {
        id: textRule
        property string ruleKey
        property string label
        property string hint
        spacing: 4
        Layout.fillWidth: true
        Label {
            text: textRule.label
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            Layout.fillWidth: true
        }
        DarkField {
            objectName: "nameRule_" + textRule.ruleKey
            text: panel.ruleText(textRule.ruleKey)
            placeholderText: textRule.hint
            enabled: !panel.documentBusy
            Accessible.name: textRule.label
            Layout.fillWidth: true
            // A composition under way sends nothing; its end sends the text.
            // Both signals can report one commit; the second finds it sent.
            function send() {
                if (preeditText === "" && text !== panel.ruleText(textRule.ruleKey))
                    panel.setRule(textRule.ruleKey, text)
            }
            onTextEdited: send()
            onPreeditTextChanged: send()
        }
    }

    component RuleNumber: RowLayout {
        id: ruleNumber
        property string ruleKey
        property string label
        property int initial: 0
        property int maximum: 1024
        spacing: 8
        Layout.fillWidth: true
        Label {
            text: ruleNumber.label
            color: Theme.text
            font.pixelSize: Theme.fontSize(13)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        SpinBox {
            objectName: "nameRule_" + ruleNumber.ruleKey
            editable: true
            from: 0
            to: ruleNumber.maximum
            value: panel.rules[ruleNumber.ruleKey] !== undefined ? Number(panel.rules[ruleNumber.ruleKey])
                                                                : ruleNumber.initial
            enabled: !panel.documentBusy
            Accessible.name: ruleNumber.label
            Layout.preferredWidth: 120
            // Only the user's changes send a rule; the shown initial does not.
            onValueModified: panel.setRule(ruleNumber.ruleKey, value)
        }
    }

    component RuleCheck: CheckBox {
        id: check
        property string ruleKey
        checked: panel.rules[ruleKey] === true
        enabled: !panel.documentBusy
        font.pixelSize: Theme.fontSize(13)
        onToggled: panel.setRule(ruleKey, checked)
    }

    component Caption: Label {
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: panel.shortHeight ? 8 : 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Smart Filenames"
                color: Theme.text
                font.pixelSize: Theme.fontSize(22)
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            ChromeButton {
                objectName: "resetRulesButton"
                text: "Reset Rules"
                enabled: !panel.documentBusy
                onClicked: panel.resetRules()
            }
        }

        SurfaceCard {
            objectName: "filesCurrentFileCard"
            padding: panel.shortHeight ? 8 : 12
            Layout.fillWidth: true
            contentItem: RowLayout {
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Caption {
                        visible: !panel.shortHeight
                        text: "Current file"
                    }
                    Label {
                        objectName: "filesCurrentFileName"
                        text: panel.document.loaded === true ? (panel.document.fileName || "") : "No audio file open"
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: Theme.fontSize(16)
                        font.weight: Font.DemiBold
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "filesCurrentFilePath"
                        visible: panel.document.loaded === true
                        text: panel.document.filePath || ""
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.pixelSize: Theme.fontSize(11)
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                        HoverHandler { id: pathHover }
                        ToolTip.visible: pathHover.hovered
                        ToolTip.text: text
                    }
                }
                Label {
                    visible: panel.document.loaded === true
                    text: panel.document.dirty === true ? "Modified" : "Editing"
                    color: panel.document.dirty === true ? Theme.warning : Theme.accent
                    font.pixelSize: Theme.fontSize(12)
                }
            }
        }

        Caption {
            visible: !panel.shortHeight
            text: "Open Audio… or drop audio files anywhere in this window to add them to the left rail."
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Apply to"
                color: Theme.text
                font.pixelSize: Theme.fontSize(13)
            }
            RuleCombo {
                id: scope
                objectName: "renameScope"
                model: ["Current file", "Selected files (" + panel.selectedCount + ")",
                    "All loaded files (" + panel.fileCount + ")"]
                Accessible.name: "Rename file scope"
                Layout.fillWidth: true
                onActivated: panel.renamer.invalidate()
            }
            ChromeButton {
                objectName: "previewNamesButton"
                text: "Preview"
                enabled: !panel.documentBusy && panel.fileCount > 0
                onClicked: panel.previewNames()
            }
        }

        Caption {
            visible: !panel.shortHeight
            text: "Change names in their current folders. Extensions, metadata and audio stay intact."
        }

        SplitView {
            id: split

            objectName: "filesSplit"
            orientation: panel.width < 820 ? Qt.Vertical : Qt.Horizontal
            Layout.fillWidth: true
            Layout.fillHeight: true
            handle: Item {
                implicitWidth: 10
                implicitHeight: 10
            }

            SurfaceCard {
                objectName: "filenameRulesCard"
                SplitView.preferredWidth: 360
                SplitView.minimumWidth: 290
                SplitView.preferredHeight: panel.shortHeight ? 110 : panel.height < 700 ? 145 : 350
                SplitView.minimumHeight: panel.shortHeight ? 100 : 120
                contentItem: ColumnLayout {
                    spacing: 10
                    TabBar {
                        id: tabs
                        objectName: "filenameRuleTabs"
                        spacing: 4
                        currentIndex: panel.ruleTab
                        onCurrentIndexChanged: panel.ruleTab = currentIndex
                        background: null
                        Layout.fillWidth: true
                        RuleTab { text: "Name" }
                        RuleTab { text: "Remove" }
                        RuleTab { text: "Add" }
                    }
                    ScrollView {
                        id: rulesScroll
                        objectName: "filenameRulesScroll"
                        clip: true
                        contentWidth: availableWidth
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        StackLayout {
                            width: rulesScroll.availableWidth
                            currentIndex: panel.ruleTab

                            ColumnLayout {
                                spacing: 8
                                Caption { text: "Starting name" }
                                RuleCombo {
                                    objectName: "renameTemplatePreset"
                                    model: ["Original filename", "Artist – Title", "Track – Artist – Title",
                                        "Custom metadata format"]
                                    currentIndex: panel.presetIndex()
                                    Accessible.name: "Starting filename format"
                                    Layout.fillWidth: true
                                    onActivated: index => panel.choosePreset(index)
                                }
                                RuleText {
                                    ruleKey: "template"
                                    label: "Metadata format (optional)"
                                    hint: "%a - %t [%p] adds the saved Provider; %artist% - %title% also works"
                                }
                                RuleText { ruleKey: "find"; label: "Find"; hint: "Text or regular expression" }
                                RuleText { ruleKey: "replace"; label: "Replace with"; hint: "Leave blank to remove matches" }
                                RowLayout {
                                    RuleCheck { objectName: "renameRegex"; ruleKey: "regex"; text: "Regex" }
                                    RuleCheck { objectName: "renameMatchCase"; ruleKey: "matchCase"; text: "Match case" }
                                }
                                RuleCheck { objectName: "renameFirstOnly"; ruleKey: "firstOnly"; text: "First match only" }
                                Caption {
                                    visible: panel.rules.regex === true
                                    text: "Regex captures: $1 or ${name}. Use $$ for a literal $. Lookaround and pattern backreferences are unsupported."
                                }
                                Caption { text: "Letter case" }
                                RuleCombo {
                                    readonly property var keys: ["keep", "lower", "upper", "title"]
                                    objectName: "renameCase"
                                    model: ["Keep case", "lowercase", "UPPERCASE", "Title Case"]
                                    currentIndex: Math.max(0, keys.indexOf(panel.ruleText("case")))
                                    Accessible.name: "Filename letter case"
                                    Layout.fillWidth: true
                                    onActivated: index => panel.setRule("case", keys[index])
                                }
                                RuleCheck {
                                    objectName: "renameCleanSpacing"
                                    ruleKey: "cleanSpacing"
                                    text: "Trim and collapse whitespace"
                                }
                            }

                            ColumnLayout {
                                spacing: 8
                                Label {
                                    text: "Remove characters"
                                    color: Theme.text
                                    font.pixelSize: Theme.fontSize(13)
                                    font.weight: Font.DemiBold
                                }
                                RuleNumber { ruleKey: "removeFirst"; label: "From beginning" }
                                RuleNumber { ruleKey: "removeLast"; label: "From end" }
                                RuleNumber { ruleKey: "removeAt"; label: "Starting position"; initial: 1 }
                                RuleNumber { ruleKey: "removeCount"; label: "Characters at position" }
                                RuleText { ruleKey: "removeChars"; label: "Remove these characters everywhere"; hint: "For example: _[]" }
                                RuleText { ruleKey: "trimChars"; label: "Strip these characters from the edges"; hint: "For example: _- " }
                                RuleCombo {
                                    readonly property var keys: ["both", "start", "end"]
                                    objectName: "renameTrimSide"
                                    model: ["Both edges", "Beginning only", "End only"]
                                    currentIndex: Math.max(0, keys.indexOf(panel.ruleText("trimSide")))
                                    Accessible.name: "Character trimming edge"
                                    Layout.fillWidth: true
                                    onActivated: index => panel.setRule("trimSide", keys[index])
                                }
                                Caption { text: "Positions start at 1 and count Unicode code points. Removal follows search and replace." }
                            }

                            ColumnLayout {
                                spacing: 8
                                RuleText { ruleKey: "prefix"; label: "Prefix" }
                                RuleText { ruleKey: "suffix"; label: "Suffix (before extension)" }
                                RuleText { ruleKey: "insert"; label: "Insert text" }
                                RuleNumber { ruleKey: "insertAt"; label: "Insert before position"; initial: 1; maximum: 1025 }
                                Caption { text: "Numbering · loaded-file order" }
                                RuleCombo {
                                    readonly property var keys: ["none", "prefix", "suffix"]
                                    objectName: "renameNumberSide"
                                    model: ["No numbering", "Number prefix", "Number suffix"]
                                    currentIndex: Math.max(0, keys.indexOf(panel.ruleText("numberSide")))
                                    Accessible.name: "Numbering position"
                                    Layout.fillWidth: true
                                    onActivated: index => panel.setRule("numberSide", keys[index])
                                }
                                RuleNumber { ruleKey: "numberStart"; label: "Start at"; initial: 1; maximum: 999999 }
                                RuleNumber { ruleKey: "numberStep"; label: "Increment"; initial: 1; maximum: 999999 }
                                RuleNumber { ruleKey: "numberWidth"; label: "Minimum digits"; initial: 2; maximum: 8 }
                                RuleText { ruleKey: "numberSeparator"; label: "Number separator"; hint: "For example: - " }
                            }
                        }
                    }
                }
            }

            SurfaceCard {
                objectName: "renameReviewCard"
                SplitView.fillWidth: true
                SplitView.fillHeight: true
                SplitView.minimumWidth: 220
                SplitView.minimumHeight: 180
                contentItem: ColumnLayout {
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: panel.undoing ? "Undo review" : "Rename preview"
                            color: Theme.text
                            font.pixelSize: Theme.fontSize(17)
                            font.weight: Font.DemiBold
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "renameReadyCount"
                            text: panel.readyCount + " ready"
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(12)
                        }
                    }
                    ListView {
                        id: reviewList
                        objectName: "renameReviewList"
                        clip: true
                        spacing: 8
                        model: panel.renamer.rows || []
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        ScrollBar.vertical: ScrollBar {}

                        Label {
                            objectName: "renameEmptyText"
                            anchors.centerIn: parent
                            width: parent.width
                            visible: reviewList.count === 0
                            text: "Choose rules, then Preview.\nNo files change until you apply."
                            horizontalAlignment: Text.AlignHCenter
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }

                        delegate: SurfaceCard {
                            id: card
                            required property var modelData
                            readonly property string rowStatus: modelData.status || ""
                            width: ListView.view.width
                            padding: 10
                            tone: "raised"
                            contentItem: ColumnLayout {
                                spacing: 3
                                RowLayout {
                                    Layout.fillWidth: true
                                    Label {
                                        text: card.modelData.before || ""
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        color: Theme.text
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        objectName: "renameRowStatus"
                                        text: card.rowStatus
                                        textFormat: Text.PlainText
                                        color: card.rowStatus === "Ready" || card.rowStatus === "Renamed" ? Theme.accent
                                                                                                        : Theme.secondary
                                    }
                                }
                                Label {
                                    text: "→ " + (card.modelData.after || "")
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.accent
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: card.modelData.folder || ""
                                    textFormat: Text.PlainText
                                    elide: Text.ElideMiddle
                                    color: Theme.secondary
                                    Layout.fillWidth: true
                                    HoverHandler { id: folderHover }
                                    ToolTip.visible: folderHover.hovered
                                    ToolTip.text: text
                                }
                                Label {
                                    text: card.modelData.message || ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.text
                                    font.pixelSize: Theme.fontSize(12)
                                    Layout.fillWidth: true
                                }
                                Label {
                                    objectName: "renameRowSidecar"
                                    visible: text !== ""
                                    text: card.modelData.sidecar || ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.secondary
                                    font.pixelSize: Theme.fontSize(12)
                                    Layout.fillWidth: true
                                }
                                Label {
                                    objectName: "renameRowActualPaths"
                                    visible: text !== ""
                                    text: card.modelData.actualPaths || ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.secondary
                                    font.pixelSize: Theme.fontSize(11)
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                    Label {
                        objectName: "renameStatus"
                        text: panel.renamer.status || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        BusyIndicator {
                            visible: panel.renamerBusy
                            running: panel.renamerBusy
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                        }
                        Label {
                            text: panel.document.settings && panel.document.settings.renamePairedCdg === true
                                  ? "Paired CDG names stay together" : "Paired CDG renaming disabled in Settings"
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(12)
                            wrapMode: Text.Wrap
                            // A narrow review card leaves it little room beside the buttons.
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            clip: true
                            Layout.fillWidth: true
                        }
                        ChromeButton {
                            objectName: "undoNamesButton"
                            text: panel.renamerBusy ? "Cancel Work" : "Undo Last Rename…"
                            description: "Review the latest rename in this app session before reversing it."
                            Accessible.name: description
                            enabled: panel.renamerBusy || (panel.renamer.canUndo === true && !panel.documentBusy)
                            onClicked: panel.renamerBusy ? panel.renamer.cancel() : panel.renamer.reviewUndo()
                        }
                        ChromeButton {
                            objectName: "applyNamesButton"
                            primary: true
                            text: (panel.undoing ? "Undo " : "Rename ") + panel.readyCount + " File(s)…"
                            enabled: panel.renamer.reviewed === true && panel.readyCount > 0 && !panel.documentBusy
                            onClicked: panel.renamer.requestApply()
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: confirmation

        objectName: "renameConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 20
        width: Math.min(560, (parent ? parent.width : 600) - 40)
        closePolicy: Popup.CloseOnEscape
        title: panel.undoing ? "Undo the reviewed renames?" : "Rename the reviewed files?"
        background: Surface { tone: "raised" }
        header: Label {
            text: confirmation.title
            color: Theme.text
            font.pixelSize: Theme.fontSize(20)
            font.weight: Font.DemiBold
            padding: 20
            bottomPadding: 8
            wrapMode: Text.Wrap
        }
        onRejected: panel.renamer.cancelConfirmation()

        contentItem: ColumnLayout {
            spacing: 16
            Label {
                text: (panel.undoing ? "Restore the reviewed names of " : "Rename ") + panel.readyCount
                      + " audio file(s) in their current folders?"
                color: Theme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "File contents stay unchanged. Existing destinations are never overwritten. Check CDG pair changes in the preview. Cancellation stops remaining files; completed renames are retained."
                color: Theme.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                ChromeButton {
                    objectName: "cancelNamesConfirmation"
                    text: "Cancel"
                    onClicked: {
                        panel.renamer.cancelConfirmation()
                        confirmation.close()
                    }
                }
                ChromeButton {
                    objectName: "confirmNamesButton"
                    primary: true
                    text: panel.undoing ? "Undo Renames" : "Rename Files"
                    onClicked: {
                        confirmation.close()
                        panel.renamer.confirmApply()
                    }
                }
            }
        }
    }

    Connections {
        target: panel.renamer
        ignoreUnknownSignals: true
        function onChanged() {
            if (panel.renamer.confirmationPending === true)
                confirmation.open()
            else
                confirmation.close()
        }
    }
}
