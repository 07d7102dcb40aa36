import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Meta workspace: the filename and metadata panels with the inspector
// rail and the status footer, or a note while a bundle is loaded.
ColumnLayout {
    id: workspace

    required property QtObject document
    property bool inspectorVisible: true
    property Action saveAction: null
    property bool bundleLoaded: false
    readonly property bool modalOpen: metadataPanel.modalOpen === true

    spacing: Theme.gap

    // Scrolls the metadata view just enough to show `field`.
    function showField(field) {
        const flick = metaScroll.contentItem
        if (!flick || !flick.contentItem || !field)
            return
        const top = field.mapToItem(flick.contentItem, 0, 0).y
        let y = flick.contentY
        if (top < y)
            y = top
        else if (top + field.height > y + flick.height)
            y = top + field.height - flick.height
        flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
    }

    RowLayout {
        id: row
        objectName: "workspace"
        // Wide enough for the inspector rail beside the metadata column.
        readonly property bool wide: width >= 1000
        visible: !workspace.bundleLoaded
        spacing: Theme.gap
        Layout.fillWidth: true
        Layout.fillHeight: true

        ScrollView {
            id: metaScroll
            objectName: "metaScroll"
            // Its content's width must not hold the row open: the inspector
            // rail shows by the row's width, which would then keep it shown.
            Layout.minimumWidth: 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            Column {
                width: metaScroll.availableWidth
                spacing: Theme.gap
                FilenamePanel {
                    id: filenamePanel
                    width: parent.width
                    objectName: "filenamePanel"
                    document: workspace.document
                    onProviderHelpRequested: metadataPanel.openProviderHelp()
                }
                MetadataPanel {
                    id: metadataPanel
                    width: parent.width
                    // A short page still reaches the bottom of the view.
                    height: Math.max(implicitHeight,
                                     metaScroll.availableHeight - filenamePanel.height - parent.spacing)
                    objectName: "metadataPanel"
                    document: workspace.document
                    onFieldFocusRequested: field => workspace.showField(field)
                    onCurrentSectionChanged: if (metaScroll.contentItem) metaScroll.contentItem.contentY = 0
                }
            }
        }
        ScrollView {
            id: inspectorRail
            objectName: "inspectorRail"
            visible: workspace.inspectorVisible && row.wide
            Layout.preferredWidth: 310
            Layout.minimumWidth: 280
            Layout.maximumWidth: 350
            Layout.fillHeight: true
            InspectorPanel {
                objectName: "inspectorPanel"
                document: workspace.document
                width: inspectorRail.availableWidth
                height: Math.max(implicitHeight, inspectorRail.availableHeight)
            }
        }
    }
    StatusFooter {
        visible: !workspace.bundleLoaded
        document: workspace.document
        saveAction: workspace.saveAction
        Layout.fillWidth: true
    }
    SurfaceCard {
        objectName: "bundleOriginalsCard"
        visible: workspace.bundleLoaded
        Layout.fillWidth: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            Label {
                text: "Bundle originals"
                font.pixelSize: Theme.fontSize(24)
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Label {
                Layout.fillWidth: true
                text: "Original metadata stays with each preserved source asset. Bundle mix, EQ and timeline edits are saved from Audio with Save Bundle Copy. Open an individual audio file to edit its tags."
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
    }
    Item {
        visible: workspace.bundleLoaded
        Layout.fillHeight: true
    }
}
