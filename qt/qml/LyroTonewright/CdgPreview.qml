import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The bundle's CD+G picture at the playhead. The session publishes each new
// frame under a fresh URL of the "cdg" image provider, so the image reloads
// on every change; it is scaled without smoothing so the pixels stay sharp.
SurfaceCard {
    id: preview

    required property QtObject session

    readonly property bool cdgLoaded: session !== null && session.cdgLoaded === true

    padding: 12
    implicitWidth: 320
    implicitHeight: 256

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "CDG Preview"
                color: Theme.text
                font.pixelSize: Theme.fontSize(13)
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            Label {
                objectName: "cdgPreviewPosition"
                text: preview.cdgLoaded ? (Number(preview.session.sourcePosition) / 1000).toFixed(2) + " s source"
                                        : "No CDG"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
            }
        }

        Rectangle {
            objectName: "cdgPreviewArea"
            color: Theme.cdgBackground
            radius: 4
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 144

            Image {
                objectName: "cdgPreviewImage"
                anchors.fill: parent
                source: preview.cdgLoaded ? preview.session.cdgSource : ""
                cache: false
                asynchronous: false
                smooth: false
                mipmap: false
                fillMode: Image.PreserveAspectFit
                Accessible.name: "Karaoke graphics at the timeline position"
            }

            Label {
                objectName: "cdgPreviewHint"
                visible: !preview.cdgLoaded
                anchors.centerIn: parent
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "CDG graphics appear here\nwhen included in a Lyro bundle."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
            }
        }
    }
}
