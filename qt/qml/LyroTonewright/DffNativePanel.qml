import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What a metadata save does with a DFF file's native title and artist:
// keep, synchronise from the ID3 draft, or remove. The document reviews the
// choice on a temporary copy; the panel shows that copy's result and stages
// the choice once the user has acknowledged it. It keeps nothing itself.
SurfaceCard {
    id: panel
    objectName: "dffNativePanel"

    required property QtObject document
    readonly property var policies: [{ text: "Keep native text unchanged", key: "preserve" },
                                     { text: "Sync native text from ID3 draft", key: "sync" },
                                     { text: "Remove native title and artist", key: "remove" }]
    readonly property var report: document.dffNativeReport || ({})
    readonly property bool ready: report.ready === true
    readonly property var original: document.originalMetadata || ({})
    readonly property var source: original.nativeDff || ({})
    readonly property var target: report.target && report.target.nativeDff ? report.target.nativeDff : ({})
    readonly property bool busy: document.busy === true
    readonly property bool staged: document.dffNativeStaged === true
    readonly property bool editable: document.dffNativeAvailable === true
                                     && (document.metadataFrozen !== true || document.chapterRepairStaged === true)
                                     && !staged && !busy
    readonly property bool isDff: document.formatLabel === "DFF"

    function nativeText(model, key) {
        const fields = model && model.fields ? model.fields : ({})
        return fields.hasOwnProperty(key) ? String(fields[key]) : "(Absent)"
    }

    function primaryText(key) {
        const multiple = report.target && report.target.multiple ? report.target.multiple : ({})
        return (multiple[key] || []).join("\n")
    }

    function id3After() {
        if (target.hasId3 !== true)
            return "no ID3 needed"
        return target.id3Location === "PROP" ? "existing Sound Property location" : "root location"
    }

    Connections {
        target: panel.document
        ignoreUnknownSignals: true
        function onDffNativeChanged() {
            if (!panel.staged && panel.report.ready !== true)
                reviewedBox.checked = false
        }
    }

    implicitHeight: 340

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            text: "Native DFF metadata"
            color: Theme.text
            font.pixelSize: Theme.fontSize(18)
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "dffNativeGuidance"
            text: !panel.isDff ? "Open a DFF file to review native title and artist."
                  : panel.original.sourceReadOnly === true
                    ? "This source is read only. An unchanged Save Copy preserves its exact bytes."
                    : "DFF native title and artist use one ASCII value each. ID3 supports Unicode, multiple values and artwork. Review the native text choice before saving metadata."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            ComboBox {
                id: policyBox
                objectName: "dffNativePolicy"
                model: panel.policies
                textRole: "text"
                valueRole: "key"
                enabled: panel.editable
                implicitHeight: Theme.controlHeight(36)
                font.pixelSize: Theme.fontSize(13)
                Layout.fillWidth: true
                onActivated: panel.document.resetDffNativeReview()
            }
            ChromeButton {
                objectName: "dffNativePreview"
                text: "Review"
                enabled: panel.editable
                onClicked: panel.document.previewDffNative(panel.policies[policyBox.currentIndex].key)
            }
            ChromeButton {
                objectName: "dffNativeClear"
                text: "Clear"
                enabled: panel.staged && !panel.busy
                onClicked: panel.document.clearDffNative()
            }
        }
        Label {
            visible: panel.isDff
            text: "Keep leaves older native values in place. Sync replaces both native values, including empty fields; it refuses Unicode or lists. Remove deletes only native title/artist and keeps primary values in ID3. Comments, markers, other chunks and audio are preserved."
            color: Theme.warning
            font.pixelSize: Theme.fontSize(11)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ScrollView {
            id: scroller
            clip: true
            contentWidth: availableWidth
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: 6

                Repeater {
                    model: [{ key: "title", heading: "Title" }, { key: "artist", heading: "Artist" }]
                    delegate: ColumnLayout {
                        required property var modelData
                        spacing: 4
                        Layout.fillWidth: true
                        Label {
                            text: modelData.heading
                            color: Theme.text
                            font.pixelSize: Theme.fontSize(13)
                            font.weight: Font.DemiBold
                        }
                        Label {
                            text: "Original native value"
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(11)
                        }
                        DarkField {
                            objectName: "dffNativeBefore" + modelData.key
                            readOnly: true
                            text: panel.nativeText(panel.source, modelData.key)
                            Layout.fillWidth: true
                        }
                        Label {
                            visible: panel.ready
                            text: "Reviewed native result"
                            color: Theme.accent
                            font.pixelSize: Theme.fontSize(11)
                        }
                        DarkField {
                            objectName: "dffNativeAfter" + modelData.key
                            visible: panel.ready
                            readOnly: true
                            text: panel.ready ? panel.nativeText(panel.target, modelData.key) : ""
                            Layout.fillWidth: true
                        }
                        Label {
                            visible: panel.ready
                            text: "Primary metadata result"
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(11)
                        }
                        TextArea {
                            objectName: "dffNativePrimary" + modelData.key
                            visible: panel.ready
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            color: Theme.text
                            font.pixelSize: Theme.fontSize(12)
                            text: panel.ready ? panel.primaryText(modelData.key) : ""
                            Layout.fillWidth: true
                            background: Rectangle { color: Theme.entry; radius: 7; border.color: Theme.border }
                        }
                    }
                }
                Label {
                    objectName: "dffNativeId3After"
                    visible: panel.ready
                    text: "ID3 after saving: " + panel.id3After()
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(12)
                }
            }
        }
        CheckBox {
            id: reviewedBox
            objectName: "dffNativeReviewed"
            text: "I reviewed the native title and artist result"
            enabled: panel.ready && panel.editable
            font.pixelSize: Theme.fontSize(12)
            onToggled: panel.document.acknowledgeDffNativeReview(checked)
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: panel.staged ? "Review applied. Metadata is frozen until saving or clearing this choice."
                                   : "Review stages a temporary copy. Your current file stays unchanged."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(11)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ChromeButton {
                objectName: "dffNativeApply"
                text: "Apply to Draft"
                primary: true
                enabled: panel.document.dffNativeCanStage === true
                onClicked: panel.document.stageDffNative()
            }
        }
    }
}
