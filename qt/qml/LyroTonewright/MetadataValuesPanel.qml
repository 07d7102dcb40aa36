import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Pages 2 and 3 of the metadata panel: the separate values of one standard
// field, or (customMode) the file's named custom text fields. It holds no
// data: every change hands the document the whole new list, and a refusal
// leaves the document's accepted list on screen.
ColumnLayout {
    id: panel

    required property QtObject document
    property bool customMode: false
    readonly property bool modalOpen: addDialog.opened
    property string chosenKey: customMode ? "" : "artist"

    readonly property var standardChoices: [
        { key: "artist", label: "Artist" },
        { key: "albumArtist", label: "Album artist" },
        { key: "composer", label: "Composer" },
        { key: "conductor", label: "Conductor" },
        { key: "lyricist", label: "Lyricist" },
        { key: "genre", label: "Genre" },
        { key: "title", label: "Title" },
        { key: "album", label: "Album" },
        { key: "publisher", label: "Publisher" },
        { key: "language", label: "Language" },
        { key: "grouping", label: "Grouping" },
        { key: "subtitle", label: "Subtitle" }
    ]
    readonly property var choices: customMode ? (document.customFields || []) : standardChoices
    readonly property int chosenIndex: {
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].key === chosenKey)
                return i
        }
        return choices.length > 0 ? 0 : -1
    }
    readonly property var selected: chosenIndex >= 0 ? choices[chosenIndex] : ({})
    readonly property string fieldKey: selected.key !== undefined ? String(selected.key) : ""
    readonly property var values: {
        if (customMode)
            return selected.values ? selected.values : []
        // Read the draft so the list follows every change of it.
        const draft = document.fields
        if (!draft || fieldKey === "" || typeof document.fieldValues !== "function")
            return []
        return document.fieldValues(fieldKey)
    }
    readonly property var details: document.metadataDetails || ({})
    readonly property bool loaded: document.loaded === true
    readonly property bool busy: document.busy === true
    readonly property bool frozen: document.metadataFrozen === true
    readonly property string nameStyle: details.customNameStyle ? String(details.customNameStyle) : ""
    readonly property bool customMultiple: details.customMultiple === true
    readonly property bool writable: {
        if (!loaded || frozen)
            return false
        if (customMode)
            return details.customWritable === true && selected.readOnly !== true && fieldKey !== ""
        const keys = details.multiWritableFields || []
        return keys.indexOf(fieldKey) >= 0
    }
    readonly property bool modified: {
        if (customMode)
            return selected.modified === true
        const keys = document.modifiedFields || []
        return keys.indexOf(fieldKey) >= 0
    }
    readonly property int maxValues: 64

    function customKey(name) {
        const prefix = "----:com.apple.iTunes:"
        if (nameStyle === "mp4" && name.startsWith(prefix) && name.slice(prefix.length).indexOf(":") < 0)
            return name.slice(prefix.length)
        return name
    }

    function stage(next) {
        if (customMode)
            return document.setCustomValues(fieldKey, next) === true
        return document.setFieldValues(fieldKey, next) === true
    }

    function reason() {
        return document.error ? String(document.error) : String(document.status || "")
    }

    function sameName(a, b) {
        if (nameStyle === "mp4" || nameStyle === "id3" || nameStyle === "caf")
            return a === b
        return a.toLowerCase() === b.toLowerCase()
    }

    // The add dialog's Add: true when the dialog may close.
    function addFromDialog(newField, typedName, typedValue) {
        if (!newField) {
            const next = values.slice()
            next.push(typedValue)
            if (stage(next))
                return true
            addDialog.validation = reason()
            return false
        }
        const name = customKey(typedName)
        for (let i = 0; i < choices.length; ++i) {
            if (sameName(String(choices[i].key), name)) {
                addDialog.validation = "That field exists. Select it to edit its values."
                return false
            }
        }
        if (document.setCustomValues(name, [typedValue]) !== true) {
            addDialog.validation = reason()
            return false
        }
        chosenKey = name
        return true
    }

    function removeAt(index) {
        const next = values.slice()
        next.splice(index, 1)
        stage(next)
    }

    spacing: 10

    Label {
        text: panel.customMode ? "Custom text fields" : "Individual values"
        color: Theme.text
        font.pixelSize: Theme.fontSize(16)
        font.weight: Font.DemiBold
    }
    Label {
        objectName: "cafValuesExplanation"
        visible: panel.nameStyle === "caf"
        text: panel.customMode
              ? "CAF names are case sensitive. Use an uppercase character in custom names; private and reserved keys stay protected. Commas separate values."
              : "CAF separates values with commas. Each entry must not contain a comma."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: panel.customMode ? "customValuesExplanation" : "fieldValuesExplanation"
        text: panel.customMode
              ? "Add named text fields or edit their values. Reserved and opaque items remain protected. Changes join the metadata draft."
                + (panel.nameStyle === "mp4"
                   ? " MP4 names are case sensitive. Plain names use com.apple.iTunes; use ----:namespace:name for other namespaces."
                   : "")
              : "Keep artists, genres and credits as separate values. Order is preserved; the first value is used for filename templates."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ComboBox {
            id: selector
            objectName: panel.customMode ? "customFieldSelector" : "valuesFieldSelector"
            model: panel.choices
            textRole: panel.customMode ? "key" : "label"
            currentIndex: panel.chosenIndex
            enabled: panel.loaded && !panel.busy && panel.choices.length > 0
            implicitHeight: Theme.controlHeight(36)
            font.pixelSize: Theme.fontSize(14)
            Accessible.name: panel.customMode ? "Custom field" : "Field to edit as individual values"
            Layout.fillWidth: true
            onActivated: index => panel.chosenKey = String(panel.choices[index].key)
        }
        ChromeButton {
            objectName: panel.customMode ? "newCustomFieldButton" : "hiddenNewFieldButton"
            visible: panel.customMode
            text: "New Field…"
            enabled: panel.loaded && !panel.busy && !panel.frozen && panel.details.customWritable === true
            onClicked: addDialog.openFor(true)
        }
    }
    Label {
        objectName: panel.customMode ? "customReadOnlyNotice" : "valuesReadOnlyNotice"
        visible: panel.loaded && !panel.writable
        text: {
            if (!panel.customMode)
                return "Value-list editing is unavailable for this tag. Existing values are preserved; ID3v2.3 lists need explicit version conversion."
            if (panel.choices.length > 0)
                return "This item is read only. Its original bytes remain protected."
            if (panel.details.customWritable === true && !panel.frozen)
                return "Choose New Field to add a named value."
            return "Custom editing is not yet available for this format. Existing items are preserved."
        }
        color: Theme.warning
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Label {
        objectName: panel.customMode ? "customModifiedNotice" : "valuesModifiedNotice"
        visible: panel.modified
        text: "• Modified · review before writing"
        color: Theme.accent
        font.pixelSize: Theme.fontSize(11)
    }
    ScrollView {
        id: scroll
        objectName: panel.customMode ? "customValuesScroll" : "fieldValuesScroll"
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 100

        // A positioner, not a layout: the rows come and go whenever another
        // file opens, often while this page is hidden, and a layout that
        // rearranges later still holds the rows it was given.
        Column {
            id: rows
            width: scroll.availableWidth
            spacing: 10

            Repeater {
                model: panel.values.length
                MetadataValueRow {
                    required property int index
                    owner: panel
                    row: index
                    width: rows.width
                }
            }
            Label {
                objectName: panel.customMode ? "customNoValues" : "fieldNoValues"
                visible: panel.values.length === 0
                text: panel.selected.removed === true ? "Field removed in the draft. Revert restores the original."
                                                      : "No values."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.Wrap
                width: rows.width
            }
            ChromeButton {
                objectName: panel.customMode ? "addCustomValueButton" : "addMetadataValueButton"
                text: "Add Value…"
                enabled: panel.writable && !panel.busy && panel.values.length < panel.maxValues
                         && (!panel.customMode || panel.customMultiple || panel.values.length === 0)
                onClicked: addDialog.openFor(false)
            }
        }
    }

    AddValueDialog {
        id: addDialog
        customMode: panel.customMode
        onAddRequested: (newField, name, value) => {
            if (panel.addFromDialog(newField, name, value))
                addDialog.close()
        }
    }
}
