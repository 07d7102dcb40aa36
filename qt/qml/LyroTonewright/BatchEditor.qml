import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Batch Metadata dialog: builds the operations map for the seven standard
// fields, asks the batch session for a review and writes the ready files
// after a confirmation. The session does all the work and holds the rows.
Dialog {
    id: editor

    required property QtObject batch
    required property QtObject document
    readonly property bool confirming: confirmation.visible
    property var operations: ({})
    readonly property bool busy: batch.busy === true
    readonly property bool documentBusy: document.busy === true
    readonly property var settings: document.settings || ({})
    readonly property int selectedCount: batch.selectedPaths ? batch.selectedPaths.length : 0
    readonly property int fileCount: document.files ? document.files.length : 0
    readonly property int readyCount: batch.readyCount || 0
    readonly property var fields: [
        { key: "title", label: "Title" }, { key: "artist", label: "Artist" },
        { key: "album", label: "Album" }, { key: "year", label: "Year" },
        { key: "track", label: "Track" }, { key: "genre", label: "Genre" },
        { key: "comment", label: "Comment" }
    ]
    readonly property var actionKeys: ["keep", "set", "clear", "clean"]

    // A new map each time, so every binding on the operations re-evaluates.
    function changeField(key, action, value) {
        const next = Object.assign({}, operations)
        if (action === "keep")
            delete next[key]
        else
            next[key] = { action: action, value: value }
        operations = next
        batch.invalidate()
    }

    objectName: "batchEditor"
    modal: true
    title: "Batch Metadata"
    padding: 20
    width: Math.min(980, (parent ? parent.width : 1020) - 40)
    height: Math.min(800, (parent ? parent.height : 840) - 40)
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape
    background: Surface { tone: "raised" }
    header: Label {
        text: editor.title
        color: Theme.text
        font.pixelSize: Theme.fontSize(20)
        font.weight: Font.DemiBold
        padding: 20
        bottomPadding: 8
    }
    // A request left behind would reopen the confirmation later.
    onClosed: batch.cancelConfirmation()

    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Apply to"
                color: Theme.text
            }
            ComboBox {
                id: scope
                objectName: "batchScope"
                model: ["Selected files (" + editor.selectedCount + ")", "All loaded files (" + editor.fileCount + ")"]
                enabled: !editor.busy
                Accessible.name: "Batch file scope"
                Layout.fillWidth: true
                onActivated: editor.batch.invalidate()
            }
        }

        Label {
            text: "Only the fields you choose will change. Keep leaves each file’s value intact."
            color: Theme.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        ScrollView {
            id: fieldsScroll
            objectName: "batchFieldsScroll"
            clip: true
            contentWidth: availableWidth
            Layout.fillWidth: true
            Layout.preferredHeight: editor.height < 700 ? 170 : 306
            Layout.minimumHeight: 100

            ColumnLayout {
                width: fieldsScroll.availableWidth
                spacing: 6
                Repeater {
                    model: editor.fields
                    delegate: RowLayout {
                        id: fieldRow
                        required property var modelData
                        readonly property string action: editor.actionKeys[actionBox.currentIndex]
                        spacing: 8
                        Layout.fillWidth: true
                        Label {
                            text: fieldRow.modelData.label
                            color: Theme.text
                            Layout.preferredWidth: 65
                        }
                        ComboBox {
                            id: actionBox
                            objectName: "batchAction_" + fieldRow.modelData.key
                            model: ["Keep", "Set", "Clear", "Clean spacing"]
                            enabled: !editor.busy
                            Accessible.name: fieldRow.modelData.label + " batch action"
                            Layout.preferredWidth: editor.width < 700 ? 130 : 155
                            onActivated: index => editor.changeField(fieldRow.modelData.key, editor.actionKeys[index],
                                                                     valueBox.text)
                        }
                        DarkField {
                            id: valueBox
                            objectName: "batchValue_" + fieldRow.modelData.key
                            enabled: !editor.busy && fieldRow.action === "set"
                            placeholderText: ["Keep each file’s own value", "New value", "Remove this field",
                                "Clean each file’s own text"][actionBox.currentIndex]
                            Accessible.name: fieldRow.modelData.label + " batch value"
                            Layout.fillWidth: true
                            // A composition under way sends nothing; its end sends the text.
                            // Both signals can report one commit; the second finds it sent.
                            function send() {
                                const sent = editor.operations[fieldRow.modelData.key]
                                if (preeditText === "" && (!sent || sent.value !== text))
                                    editor.changeField(fieldRow.modelData.key, fieldRow.action, text)
                            }
                            onTextEdited: send()
                            onPreeditTextChanged: send()
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "File review"
                color: Theme.text
                font.pixelSize: Theme.fontSize(17)
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            ChromeButton {
                objectName: "reviewBatchButton"
                text: "Preview Changes"
                enabled: !editor.busy && !editor.documentBusy
                onClicked: editor.batch.review(scope.currentIndex === 1, editor.operations)
            }
        }

        ListView {
            id: reviewList
            objectName: "batchReviewList"
            clip: true
            spacing: 8
            model: editor.batch.rows || []
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 70
            ScrollBar.vertical: ScrollBar {}

            Label {
                objectName: "batchEmptyText"
                anchors.centerIn: parent
                visible: reviewList.count === 0
                text: "Preview to see each file’s changes."
                color: Theme.secondary
            }

            delegate: SurfaceCard {
                id: card
                required property var modelData
                readonly property string rowStatus: modelData.status || ""
                width: ListView.view.width
                padding: 10
                contentItem: ColumnLayout {
                    spacing: 3
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            text: card.modelData.name || ""
                            textFormat: Text.PlainText
                            font.weight: Font.DemiBold
                            elide: Text.ElideMiddle
                            color: Theme.text
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "batchRowStatus"
                            text: card.rowStatus
                            textFormat: Text.PlainText
                            color: card.rowStatus === "Ready" || card.rowStatus === "Written" ? Theme.accent
                                                                                            : Theme.secondary
                        }
                    }
                    Label {
                        text: card.modelData.folder || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: Theme.secondary
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: card.modelData.changes || []
                        delegate: ColumnLayout {
                            id: change
                            required property var modelData
                            spacing: 1
                            Layout.fillWidth: true
                            Label {
                                text: change.modelData.field || change.modelData.key || ""
                                textFormat: Text.PlainText
                                font.weight: Font.Medium
                                color: Theme.text
                            }
                            Label {
                                objectName: "batchChangeBefore"
                                text: "Before: " + ((change.modelData.before || []).length > 0
                                                    ? change.modelData.before.join(" · ") : "(Empty)")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.secondary
                                Layout.fillWidth: true
                            }
                            Label {
                                objectName: "batchChangeAfter"
                                text: "After: " + ((change.modelData.after || []).length > 0
                                                   ? change.modelData.after.join(" · ") : "(Clear)")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.accent
                                Layout.fillWidth: true
                            }
                        }
                    }
                    Label {
                        visible: text !== ""
                        text: card.modelData.message || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "batchRowCdg"
                        visible: card.modelData.cdg === true && editor.settings.warnCdg === true
                        text: "Paired CDG stays unchanged; metadata edits keep audio timing."
                        wrapMode: Text.Wrap
                        color: Theme.warning
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: text !== ""
                        text: card.modelData.backupPath || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: Theme.secondary
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Label {
            objectName: "batchStatus"
            text: editor.batch.status || ""
            textFormat: Text.PlainText
            color: Theme.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            BusyIndicator {
                visible: editor.busy
                running: editor.busy
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
            }
            Label {
                text: editor.settings.backupBeforeWrite === true ? "Complete original backups enabled"
                                                                : "Original backups disabled in Settings"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ChromeButton {
                objectName: "closeBatchButton"
                text: editor.busy ? "Cancel Work" : "Close"
                onClicked: editor.busy ? editor.batch.cancel() : editor.close()
            }
            ChromeButton {
                objectName: "applyBatchButton"
                primary: true
                text: "Apply to " + editor.readyCount + " File(s)"
                enabled: editor.batch.reviewed === true && editor.readyCount > 0 && !editor.busy
                onClicked: editor.batch.requestApply()
            }
        }
    }

    Dialog {
        id: confirmation

        objectName: "batchConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 20
        width: Math.min(560, (parent ? parent.width : 600) - 40)
        closePolicy: Popup.CloseOnEscape
        title: "Write batch metadata?"
        background: Surface { tone: "raised" }
        header: Label {
            text: confirmation.title
            color: Theme.text
            font.pixelSize: Theme.fontSize(20)
            font.weight: Font.DemiBold
            padding: 20
            bottomPadding: 8
        }
        onRejected: editor.batch.cancelConfirmation()

        contentItem: ColumnLayout {
            spacing: 16
            Label {
                text: "Write the reviewed changes to " + editor.readyCount + " file(s)?"
                color: Theme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "batchBackupText"
                text: editor.settings.backupBeforeWrite === true
                      ? "A complete original backup will be kept beside each changed file."
                      : "Backups are disabled. These writes replace the selected files."
                color: Theme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: "Blocked and unchanged files will be skipped. Cancellation stops remaining files; completed writes are retained."
                color: Theme.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                ChromeButton {
                    objectName: "cancelBatchConfirmation"
                    text: "Cancel"
                    onClicked: {
                        editor.batch.cancelConfirmation()
                        confirmation.close()
                    }
                }
                ChromeButton {
                    objectName: "confirmBatchButton"
                    primary: true
                    text: "Write Metadata"
                    onClicked: {
                        confirmation.close()
                        editor.batch.confirmApply()
                    }
                }
            }
        }
    }

    Connections {
        target: editor.batch
        ignoreUnknownSignals: true
        function onChanged() {
            if (editor.batch.confirmationPending === true && editor.visible)
                confirmation.open()
            else
                confirmation.close()
        }
    }
}
