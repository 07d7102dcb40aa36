import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Page 0 of the metadata panel: the common tags and the comment.
ColumnLayout {
    id: page

    required property QtObject document
    property bool compact: false
    property alias providerField: providerField
    readonly property bool commentRejected: commentSync.rejected
    readonly property bool commentModified: {
        const keys = document.modifiedFields
        return !!keys && keys.indexOf("comment") >= 0
    }
    readonly property bool commentWritable: {
        const details = document.metadataDetails
        const keys = details && details.writableFields ? details.writableFields : []
        return document.loaded === true && document.metadataFrozen !== true && keys.indexOf("comment") >= 0
    }

    // The editor of one of the six common fields, or null.
    function fieldFor(key) {
        const editors = { title: titleField, artist: artistField, album: albumField, year: yearField,
                          track: trackField, genre: genreField }
        return editors.hasOwnProperty(key) ? editors[key] : null
    }

    spacing: 6

    MetadataField {
        id: titleField
        document: page.document
        fieldKey: "title"
        label: "Title"
        Layout.fillWidth: true
    }
    // Qt 6.4 has no uniform cell widths: equal preferred widths and filling
    // give equal columns.
    GridLayout {
        objectName: "artistAlbumGrid"
        columns: page.compact ? 1 : 2
        columnSpacing: 20
        rowSpacing: 10
        Layout.fillWidth: true
        MetadataField {
            id: artistField
            document: page.document
            fieldKey: "artist"
            label: "Artist"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
        MetadataField {
            id: albumField
            document: page.document
            fieldKey: "album"
            label: "Album"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }
    }
    KaraokeProviderField {
        id: providerField
        objectName: "karaokeProviderRow"
        document: page.document
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 16
        Layout.fillWidth: true
        MetadataField {
            id: yearField
            document: page.document
            fieldKey: "year"
            label: "Year"
            Layout.preferredWidth: 100
            Layout.maximumWidth: 120
        }
        MetadataField {
            id: trackField
            document: page.document
            fieldKey: "track"
            label: "Track"
            Layout.preferredWidth: 100
            Layout.maximumWidth: 120
        }
        MetadataField {
            id: genreField
            document: page.document
            fieldKey: "genre"
            label: "Genre"
            Layout.preferredWidth: 460
            Layout.fillWidth: true
        }
    }
    RowLayout {
        spacing: 6
        Label {
            text: "Comment"
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
        }
        Label {
            objectName: "commentModifiedMark"
            visible: page.commentModified
            text: "•"
            color: Theme.accent
            font.pixelSize: Theme.fontSize(11)
            Accessible.name: "Comment modified"
        }
    }
    ScrollView {
        objectName: "commentScroll"
        Layout.fillWidth: true
        Layout.minimumHeight: 52
        Layout.preferredHeight: 80
        Layout.fillHeight: true
        TextArea {
            id: commentEditor
            objectName: "commentField"
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            padding: 10
            font.pixelSize: Theme.fontSize(14)
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.accentText
            readOnly: !page.commentWritable
            enabled: page.document.loaded === true && page.document.busy !== true
            Accessible.name: "Comment"
            Accessible.description: page.commentModified ? "Modified" : ""
            background: Rectangle {
                color: Theme.entry
                radius: 7
                border.width: commentEditor.activeFocus ? 2 : 1
                border.color: commentEditor.activeFocus ? Theme.accent : Theme.border
            }
            // A TextArea has no textEdited of its own; a driven edit (the
            // self-test reports) raises it to stage the text like the fields.
            signal textEdited()
            onTextChanged: commentSync.edited()
            onTextEdited: commentSync.edited()
            // An editable text area would type Tab; it moves the focus on.
            Keys.onTabPressed: event => {
                const next = commentEditor.nextItemInFocusChain(true)
                if (next)
                    next.forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: event => {
                const previous = commentEditor.nextItemInFocusChain(false)
                if (previous)
                    previous.forceActiveFocus(Qt.BacktabFocusReason)
            }
        }
    }
    Label {
        objectName: "commentRejection"
        visible: page.commentRejected
        text: commentSync.reason
        color: Theme.error
        font.pixelSize: Theme.fontSize(11)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    FieldEditorSync {
        id: commentSync
        document: page.document
        fieldKey: "comment"
        editor: commentEditor
        lengthSentence: "Comment rejected: maximum 4,096 characters. Previous value preserved."
    }
}
