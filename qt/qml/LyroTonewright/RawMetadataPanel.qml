import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Page 5 of the metadata panel: what the file held when it was last read,
// as one monospaced report. Draft changes never show here. Every list is
// bounded, so a tag with thousands of items still prints quickly.
ColumnLayout {
    id: panel

    required property QtObject document
    readonly property int maxWarnings: 128
    readonly property int maxValues: 64
    readonly property int maxValueCharacters: 4096
    readonly property int maxEntries: 512
    readonly property int maxCustomCharacters: 1024

    function lines(list, limit, prefix) {
        const out = []
        const items = list || []
        for (let i = 0; i < items.length && i < limit; ++i)
            out.push(prefix + String(items[i]))
        return out
    }

    function conversionLines(original) {
        if (original.requiresConversion !== true)
            return []
        return ["Original ID3v2." + original.sourceVersion + " · header flags " + original.sourceFlags,
                "Values and frame sizes below are decoded projections. Original physical bytes remain preserved until an explicit conversion is saved."]
            .concat(lines(original.normalizationNotes, Infinity, "Structure: "))
    }

    function multipleLines(multiple) {
        const out = []
        for (const key in multiple || {}) {
            const values = multiple[key] || []
            if (values.length === 0)
                continue
            const shown = values.slice(0, maxValues).map(v => String(v).slice(0, maxValueCharacters))
            out.push(key + ": " + JSON.stringify(shown))
        }
        return out
    }

    function id3v1Lines(id3v1, leading) {
        if (!id3v1 || id3v1.present !== true)
            return []
        const out = ["\nTrailing ID3v" + id3v1.version + " · Latin-1 interpretation · " + id3v1.bytes + " bytes"]
        const fields = id3v1.fields || {}
        for (const key in fields) {
            const value = String(fields[key])
            const lead = leading[key]
            const differs = (lead === undefined || lead === null ? "" : String(lead)) !== value
            out.push(key + ": " + JSON.stringify(value) + (differs ? " · differs from leading tag" : ""))
        }
        return out.concat(lines(id3v1.warnings, Infinity, "ID3v1 warning: "),
                          ["Trailing ID3v1 remains unchanged during ordinary metadata writes."])
    }

    function customLines(custom) {
        const items = custom || []
        if (items.length === 0)
            return []
        const out = ["\nCustom text values"]
        for (let i = 0; i < items.length && i < maxEntries; ++i)
            out.push(items[i].key + ": " + String(items[i].value).slice(0, maxCustomCharacters))
        return out
    }

    function rawItem(entry, frameId, converted) {
        let text = (converted ? (frameId === undefined ? "" : String(frameId)) + " → " : "") + entry.key
        if (entry.bytes !== undefined && entry.bytes !== null)
            text += " · " + entry.bytes + " bytes"
        if (entry.flags !== undefined && entry.flags !== null)
            text += " · flags " + JSON.stringify(entry.flags)
        if (entry.value !== undefined && entry.value !== null)
            text += "\n  " + entry.value
        if (entry.dataTypes !== undefined && entry.dataTypes !== null)
            text += " · types " + entry.dataTypes.join(", ") + " · " + entry.nativeValueCount + " values"
        if (entry.readOnly === true)
            text += " · read only"
        return text
    }

    function rawLines(original) {
        const raw = original.raw || []
        const ids = original.sourceFrameIds || []
        const converted = original.requiresConversion === true
        const out = ["\nRaw items / frames"]
        for (let i = 0; i < raw.length && i < maxEntries; ++i)
            out.push(rawItem(raw[i], ids[i], converted))
        return out
    }

    function report(original) {
        return conversionLines(original)
            .concat(lines(original.warnings, maxWarnings, "Warning: "), multipleLines(original.multiple),
                    id3v1Lines(original.id3v1, original.fields || {}), customLines(original.custom),
                    rawLines(original))
            .join("\n")
    }

    spacing: 10

    Label {
        text: "Original metadata"
        color: Theme.text
        font.pixelSize: Theme.fontSize(16)
        font.weight: Font.DemiBold
    }
    Label {
        objectName: "rawMetadataNote"
        text: "Read-only snapshot from the file. Raw items and multiple values refresh after Write Metadata or Save Copy; draft changes remain in their editing pages. Raw/custom previews show up to 512 entries; long previews are bounded."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    ScrollView {
        id: scroll
        objectName: "rawMetadataScroll"
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        Layout.fillWidth: true
        Layout.fillHeight: true
        background: Surface { tone: "sunken" }

        TextArea {
            objectName: "rawMetadataText"
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            padding: 12
            font.family: "monospace"
            font.pixelSize: Theme.fontSize(12)
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            background: null
            Accessible.name: "Original raw metadata and warnings"
            text: panel.document.loaded === true ? panel.report(panel.document.originalMetadata || {})
                                                 : "Open a file to inspect its metadata."
        }
    }
}
