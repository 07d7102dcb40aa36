import QtQuick

// Keeps one text editor in step with one field of the document's draft. The
// editor shows the document's value unless it already does or a composition
// is under way; every edit outside a composition, and the end of one, goes
// to the document at once; a refused edit snaps back to the document's
// value and leaves its reason in `reason`.
//
// The editor calls edited() on each user edit (textEdited of a field; a
// text area has none, so it calls it on textChanged, which `applying`
// tells apart from this object's own writes).
QtObject {
    id: sync

    required property QtObject document
    required property string fieldKey
    required property Item editor
    // What a refusal for length or NUL shows (the field's own sentence).
    property string lengthSentence: "Edit rejected: maximum 4,096 characters. Previous value preserved."
    property bool rejected: false
    property string reason: ""
    property bool applying: false

    readonly property string documentValue: {
        const fields = document ? document.fields : undefined
        const value = fields ? fields[fieldKey] : undefined
        return value === undefined || value === null ? "" : String(value)
    }
    readonly property bool composing: editor !== null && editor.inputMethodComposing === true

    function synchronise() {
        if (!editor || composing || editor.text === documentValue)
            return
        applying = true
        editor.text = documentValue
        applying = false
    }

    function edited() {
        if (applying || composing || !document || typeof document.setField !== "function")
            return
        const accepted = document.setField(fieldKey, editor.text) === true
        if (accepted) {
            rejected = false
            return
        }
        // The document blames length and NUL in a sentence of its own;
        // any other refusal (a CAF comma) shows the document's reason.
        const error = document.error ? String(document.error) : ""
        reason = error === "" || error.indexOf("at most 4,096 characters and no NUL") >= 0 ? lengthSentence : error
        rejected = true
        synchronise()
    }

    onDocumentValueChanged: synchronise()
    onComposingChanged: if (!composing) edited()
    Component.onCompleted: synchronise()

    property Connections fieldsWatch: Connections {
        target: sync.document
        ignoreUnknownSignals: true
        function onFieldsChanged() { sync.synchronise() }
    }
}
