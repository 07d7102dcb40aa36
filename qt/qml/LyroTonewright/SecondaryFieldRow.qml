import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One field of the trailing-tag review: the complete primary values, why
// they do not fit, the explicit choices and the reviewed ID3v1 value.
Surface {
    id: row

    property Item owner: null
    property string fieldKey: ""
    property var source: []
    readonly property var issue: owner.issueFor(fieldKey)
    readonly property var chosen: owner.resolutions[fieldKey] || []
    readonly property bool overridden: owner.overrides.hasOwnProperty(fieldKey)
    readonly property string valuesText: JSON.stringify(source)

    tone: "sunken"
    radius: 7
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4

        Label {
            text: row.fieldKey
            color: Theme.text
            font.pixelSize: Theme.fontSize(13)
            font.weight: Font.DemiBold
        }
        TextArea {
            objectName: "secondarySource" + row.fieldKey
            text: row.valuesText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            clip: true
            color: Theme.text
            font.pixelSize: Theme.fontSize(12)
            Accessible.name: "Complete primary " + row.fieldKey + " values"
            Layout.fillWidth: true
            Layout.preferredHeight: row.source.join("\n").length > 120 ? 96 : 36
            background: Rectangle { color: Theme.entry; radius: 7; border.color: Theme.border }
        }
        Label {
            objectName: "secondaryReasons" + row.fieldKey
            visible: row.issue !== null
            text: row.issue ? (row.issue.reasons || []).join("\n") : ""
            color: Theme.warning
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            spacing: 8
            Layout.fillWidth: true
            CheckBox {
                objectName: "secondaryFirst" + row.fieldKey
                visible: row.source.length > 1
                text: "First Value"
                checked: row.chosen.indexOf("first") >= 0
                enabled: row.owner.canEdit
                font.pixelSize: Theme.fontSize(12)
                onToggled: row.owner.choose(row.fieldKey, "first", checked)
            }
            CheckBox {
                objectName: "secondaryTruncate" + row.fieldKey
                visible: ["title", "artist", "album", "comment"].indexOf(row.fieldKey) >= 0
                text: "Truncate"
                checked: row.chosen.indexOf("truncate") >= 0
                enabled: row.owner.canEdit
                font.pixelSize: Theme.fontSize(12)
                onToggled: row.owner.choose(row.fieldKey, "truncate", checked)
            }
            CheckBox {
                objectName: "secondaryOnly" + row.fieldKey
                visible: row.fieldKey === "year" || row.fieldKey === "track"
                text: row.fieldKey === "year" ? "Year Only" : "Number Only"
                checked: row.chosen.indexOf(row.fieldKey) >= 0
                enabled: row.owner.canEdit
                font.pixelSize: Theme.fontSize(12)
                onToggled: row.owner.choose(row.fieldKey, row.fieldKey, checked)
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            CheckBox {
                id: replaceBox
                objectName: "secondaryReplace" + row.fieldKey
                text: "Replace with"
                checked: row.overridden
                enabled: row.owner.canEdit
                font.pixelSize: Theme.fontSize(12)
                onToggled: row.owner.replace(row.fieldKey, overrideField.text, checked)
            }
            DarkField {
                id: overrideField
                objectName: "secondaryOverride" + row.fieldKey
                text: row.overridden ? String(row.owner.overrides[row.fieldKey]) : ""
                readOnly: !replaceBox.checked
                enabled: row.owner.canEdit
                placeholderText: row.fieldKey === "genre" ? "One genre name or code; blank removes it"
                                                         : "Explicit Latin-1 value; blank removes it"
                Layout.fillWidth: true
                onTextEdited: {
                    if (replaceBox.checked)
                        row.owner.replace(row.fieldKey, text, true)
                }
            }
        }
        Label {
            objectName: "secondaryResult" + row.fieldKey
            visible: row.owner.showResults
            text: "ID3v1 result: " + (row.owner.showResults && row.owner.report.target && row.owner.report.target.fields
                                      ? String(row.owner.report.target.fields[row.fieldKey] ?? "") : "")
            color: Theme.accent
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
