import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The transport card: what is loaded, the clock, play/pause/stop, the jog
// slider and the preview volume. Everything shown comes from the document;
// the card keeps only the state of a seek drag, so one drag makes one seek.
SurfaceCard {
    id: panel

    required property QtObject document
    required property QtObject editor
    required property string fixedFont

    readonly property bool loaded: document.loaded
    readonly property bool controlsEnabled: loaded && !document.busy
    readonly property bool wide: width >= 850
    readonly property var fields: document.fields || ({})

    padding: 12

    function timeLabel(ms) {
        const value = Number(ms)
        if (!(value >= 0)) return "--:--"
        const seconds = Math.floor(value / 1000)
        const hours = Math.floor(seconds / 3600)
        const minutes = Math.floor(seconds / 60) % 60
        const two = n => (n < 10 ? "0" : "") + n
        if (hours > 0) return hours + ":" + two(minutes) + ":" + two(seconds % 60)
        return Math.floor(seconds / 60) + ":" + two(seconds % 60)
    }

    function commitSeek() {
        document.seek(Math.round(jog.value))
        jog.dragging = false
    }

    function stateLine() {
        if (!loaded) return "No track"
        if (document.playbackError !== "") return "Playback error"
        if (document.playbackLoading) return "Loading…"
        if (document.playing) return "● Playing"
        if (document.paused) return "● Paused"
        return "● Stopped"
    }

    // A new file or a busy document ends a drag without seeking.
    Connections {
        target: panel.document
        function onDocumentChanged() { jog.dragging = false }
        function onBusyChanged() { jog.dragging = false }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Rectangle {
            id: nowPlaying
            color: Theme.display
            radius: 9
            border.color: Theme.border
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(96, cardRow.implicitHeight + 16)

            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 18

                Rectangle {
                    width: 76
                    height: 76
                    radius: 12
                    color: Theme.artwork
                    Layout.preferredWidth: 76
                    Layout.preferredHeight: 76
                    Image {
                        anchors.centerIn: parent
                        width: 46
                        height: 46
                        sourceSize: Qt.size(46, 46)
                        source: "qrc:/icons/music.svg"
                        opacity: 0.8
                    }
                }

                ColumnLayout {
                    spacing: 7
                    Layout.fillWidth: true
                    Label {
                        id: titleLabel
                        objectName: "playbackTitle"
                        text: panel.fields.title ? panel.fields.title
                              : panel.document.fileName !== "" ? panel.document.fileName : "Open a track to begin"
                        font.pixelSize: Theme.fontSize(19)
                        font.weight: Font.DemiBold
                        color: Theme.text
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Accessible.description: text
                        HoverHandler { id: titleHover }
                        ToolTip.visible: titleHover.hovered
                        ToolTip.text: text
                    }
                    Label {
                        objectName: "playbackArtist"
                        text: panel.fields.artist ? panel.fields.artist
                              : panel.loaded ? "Unknown artist" : "Audio metadata and audio preparation"
                        font.pixelSize: Theme.fontSize(15)
                        color: Theme.secondary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    ChromeButton {
                        objectName: "openFolderButton"
                        text: "Open Folder"
                        iconSource: "qrc:/icons/open.svg"
                        implicitHeight: Theme.controlHeight(26)
                        font.pixelSize: Theme.fontSize(11)
                        description: panel.document.tagDescription
                        enabled: panel.loaded
                        onClicked: panel.document.revealFile()
                    }
                }

                ColumnLayout {
                    objectName: "playbackDetailsMiniPanel"
                    visible: panel.loaded
                    spacing: 4
                    Layout.preferredWidth: Math.min(280, Math.max(150, 0.24 * panel.width))
                    Layout.maximumWidth: 280
                    Label {
                        objectName: "playbackFormatDetails"
                        text: panel.document.formatLabel + " · " + panel.document.tagVersionLabel
                        font.pixelSize: Theme.fontSize(11)
                        color: Theme.secondary
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        HoverHandler { id: formatHover }
                        ToolTip.visible: formatHover.hovered
                        ToolTip.text: text
                    }
                    Label {
                        objectName: "playbackSourceDetails"
                        text: panel.document.sizeDescription + " · "
                              + (panel.document.processedPreview ? "Processed preview" : "Original audio")
                        font.pixelSize: Theme.fontSize(11)
                        color: Theme.secondary
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        HoverHandler { id: sourceHover }
                        ToolTip.visible: sourceHover.hovered
                        ToolTip.text: text
                    }
                }

                ColumnLayout {
                    objectName: "playbackClock"
                    visible: panel.wide
                    spacing: 2
                    Label {
                        objectName: "playbackClockTime"
                        text: panel.timeLabel(panel.document.position)
                        font.family: panel.fixedFont
                        font.pixelSize: Theme.fontSize(32)
                        color: Theme.accent
                    }
                    Label {
                        objectName: "playbackState"
                        text: panel.stateLine()
                        font.pixelSize: Theme.fontSize(12)
                        color: panel.loaded && panel.document.playbackError !== "" ? Theme.error : Theme.secondary
                    }
                }

                SpectrumMeter {
                    document: panel.document
                    visible: panel.width >= 900 && panel.document.settings.showSpectrum === true
                             && panel.document.settings.reducedMotion !== true
                    Layout.preferredWidth: 168
                    Layout.preferredHeight: 60
                }
            }
        }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            ChromeButton {
                objectName: "transportButton"
                iconSource: panel.document.playing ? "qrc:/icons/pause.svg" : "qrc:/icons/play.svg"
                description: panel.document.playing ? "Pause" : "Play"
                implicitWidth: 64
                implicitHeight: Theme.controlHeight(36)
                enabled: panel.controlsEnabled
                onClicked: panel.editor.togglePlayback()
            }
            ChromeButton {
                objectName: "stopButton"
                iconSource: "qrc:/icons/stop.svg"
                description: "Stop and reset"
                enabled: panel.controlsEnabled
                onClicked: panel.editor.stop()
            }
            Label {
                objectName: "playbackPosition"
                text: panel.timeLabel(jog.dragging ? jog.dragPosition : panel.document.position)
                font.pixelSize: Theme.fontSize(12)
                color: Theme.text
            }
            Slider {
                id: jog
                objectName: "jogSlider"

                property bool dragging: false
                property real dragPosition: 0

                from: 0
                to: Math.max(1, Number(panel.document.duration))
                stepSize: 1000
                value: dragging ? dragPosition : Number(panel.document.position)
                enabled: panel.controlsEnabled && panel.document.seekable && Number(panel.document.duration) > 0
                Layout.fillWidth: true
                Accessible.name: "Playback position"
                Accessible.description: panel.timeLabel(value)

                onPressedChanged: {
                    if (pressed) {
                        dragPosition = value
                        dragging = true
                    } else if (dragging) {
                        panel.commitSeek()
                    }
                }
                // A press moves the handle too: that move only updates the
                // drag; a move without a press (keys, wheel) seeks at once.
                onMoved: {
                    if (pressed) dragPosition = value
                    else if (!dragging) panel.commitSeek()
                }
            }
            Label {
                objectName: "audioLength"
                text: Number(panel.document.duration) > 0 ? panel.timeLabel(panel.document.duration) : "--:--"
                font.pixelSize: Theme.fontSize(12)
                color: Theme.secondary
            }
            Image {
                source: "qrc:/icons/speaker.svg"
                sourceSize: Qt.size(22, 22)
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
            }
            Slider {
                id: volume
                objectName: "volumeSlider"
                from: 0
                to: 1
                value: panel.document.volume
                Layout.preferredWidth: panel.wide ? 145 : 86
                Layout.maximumWidth: Layout.preferredWidth
                Accessible.name: "Preview volume"
                Accessible.description: Math.round(value * 100) + "%"
                ToolTip.visible: hovered || pressed
                ToolTip.text: Math.round(value * 100) + "%"
                onMoved: panel.document.volume = value
            }
        }

        Label {
            objectName: "playbackError"
            visible: text !== ""
            text: panel.document.playbackError
            color: Theme.error
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
