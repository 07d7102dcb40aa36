import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The recording bundle's card: the multitrack timeline, the selection
// analysis, the selected track's mix and equaliser automation, and the edit,
// preview, save and export commands. Everything shown is the session's; the
// card only forwards commands, and the session checks and reports them. The
// EQ dialog's working curve lives here and reaches the session only through
// Apply.
SurfaceCard {
    id: panel

    required property QtObject session
    required property var editActions
    // Reported by the card; writable only so a host test can stand in for them.
    property bool modalOpen: eqDialog.visible
    property bool contextOpen: timeline.contextOpen
    readonly property alias eqDialog: eqDialog

    // The EQ dialog's working state, held by the dialog.
    property alias gains: eqDialog.gains
    property alias compareGains: eqDialog.compareGains
    property alias locked: eqDialog.locked

    readonly property bool loaded: session !== null && session.loaded === true
    readonly property bool ready: session !== null && session.ready === true
    readonly property bool busy: session !== null && session.busy === true
    // The main window can hold a stand-in session without these lists.
    readonly property var trackList: listOf("tracks")
    readonly property var eqPointList: listOf("eqPoints")
    readonly property var warningList: listOf("warnings")
    readonly property int selectedTrack: session && session.selectedTrack !== undefined ? session.selectedTrack : -1
    readonly property var track: loaded && selectedTrack >= 0 && selectedTrack < trackList.length
                                 ? trackList[selectedTrack] : null
    readonly property bool trackEditable: loaded && !busy && track !== null && track.available === true
    readonly property int bandCount: session && session.eqFrequencies ? session.eqFrequencies.length : 15

    function listOf(name) { return session && session[name] ? session[name] : [] }

    signal saveRequested
    signal exportRequested

    function seconds(ms) { return (Number(ms) / 1000).toFixed(3) }

    // Half-decibel steps within the session's range; halves round upwards.
    function quantize(value) {
        const lowest = session ? Number(session.eqMinimum) : -12
        const highest = session ? Number(session.eqMaximum) : 12
        return Math.max(lowest, Math.min(highest, Math.round(Number(value) * 2) / 2))
    }

    function bandGain(index, value) {
        const next = gains.slice()
        for (let i = 0; i < next.length; ++i)
            if (locked || i === index) next[i] = quantize(value)
        gains = next
    }

    function curve(mode, amount) {
        const g = gains.slice()
        const n = g.length
        if (n === 0) return
        const mean = g.reduce((sum, v) => sum + Number(v), 0) / n
        const next = []
        for (let i = 0; i < n; ++i) {
            if (mode === "smooth")
                next.push(quantize((g[Math.max(0, i - 1)] + 2 * g[i] + g[Math.min(n - 1, i + 1)]) / 4))
            else if (mode === "normalize")
                next.push(quantize(g[i] - mean))
            else
                next.push(quantize(g[i] + (n > 1 ? i / (n - 1) - 0.5 : 0) * amount))
        }
        gains = next
    }

    function group(start, delta, reset) {
        const next = gains.slice()
        for (let i = start; i < Math.min(next.length, start + 5); ++i)
            next[i] = quantize(reset ? 0 : Number(next[i]) + delta)
        gains = next
    }

    function storeCompare() { compareGains = gains.slice() }

    function swapCompare() {
        if (compareGains.length !== gains.length) {
            storeCompare()
            return
        }
        const stored = compareGains
        compareGains = gains.slice()
        gains = stored.slice()
    }

    function zeros() {
        const list = []
        for (let i = 0; i < bandCount; ++i) list.push(0)
        return list
    }

    // 1250 -> "1.25k", 16000 -> "16k", 31.5 -> "31.5".
    function frequencyLabel(hz) {
        const value = Number(hz)
        return value >= 1000 ? String(value / 1000) + "k" : String(value)
    }

    function openEqDialog() {
        gains = session ? session.eqBands.map(v => Number(v)) : zeros()
        compareGains = []
        locked = false
        eqDialog.open()
    }

    function applyEq() {
        session.setEqPoint(gains)
        eqDialog.close()
    }

    Connections {
        target: panel.session
        function onOpened() { metricsView.clearCalibration() }
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Label {
                text: "Bundle Timeline"
                color: Theme.text
                font.pixelSize: Theme.fontSize(20)
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "bundleLengthLabel"
                text: panel.session ? panel.seconds(panel.session.outputDuration) + " s output · "
                                      + panel.seconds(panel.session.sourceDuration) + " s source" : ""
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
                Layout.fillWidth: true
            }
            Label {
                text: "Zoom"
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            Slider {
                id: zoomSlider
                objectName: "bundleZoom"
                from: 1
                to: 16
                value: 1
                Layout.preferredWidth: 130
                Accessible.name: "Bundle timeline zoom"
            }
        }

        WaveformTimeline {
            id: timeline
            objectName: "bundleTimeline"
            editor: panel.session
            document: panel.session
            trackRows: panel.trackList
            editActions: panel.editActions
            zoom: zoomSlider.value
            onZoomRequested: value => zoomSlider.value = value
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: Math.max(200, 32 + 70 * panel.trackList.length)
            Layout.preferredHeight: Math.max(200, 32 + 70 * panel.trackList.length)
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true
            ChromeButton {
                objectName: "fitTimelineButton"
                text: "Fit Timeline"
                description: "Show the whole output timeline without changing your selection."
                enabled: panel.ready && !panel.busy
                onClicked: timeline.fitTimeline()
            }
            ChromeButton {
                objectName: "zoomSelectionButton"
                text: "Zoom to Selection"
                description: "Center the selected range, up to 16× zoom."
                enabled: panel.ready && !panel.busy && panel.session.selectionEnd > panel.session.selectionStart
                onClicked: timeline.fitSelection()
            }
        }

        AudioMetrics {
            id: metricsView
            objectName: "selectionMetricsPanel"
            editor: panel.session
            busy: panel.busy
            sourceKey: panel.session ? panel.session.filePath + ":" + panel.session.selectedTrack : ""
            processedLabel: "Analyze rendered mix"
            Layout.fillWidth: true
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: "Track"
                height: trackSelector.height
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            ComboBox {
                id: trackSelector
                objectName: "bundleTrackSelector"
                width: 220
                model: panel.trackList.map(row => row.name)
                currentIndex: panel.selectedTrack
                enabled: panel.loaded && !panel.busy
                Accessible.name: "Selected audio track"
                onActivated: index => panel.session.selectedTrack = index
            }
            CheckBox {
                objectName: "bundleTrackMute"
                text: "Mute"
                checked: panel.track !== null && panel.track.mute === true
                enabled: panel.trackEditable
                // The box follows the session's mix again, whether it took the change or not.
                onClicked: {
                    panel.session.setTrackMix(panel.session.selectedTrack, checked, panel.track.solo, panel.track.gainDb)
                    checked = Qt.binding(() => panel.track !== null && panel.track.mute === true)
                }
            }
            CheckBox {
                objectName: "bundleTrackSolo"
                text: "Solo"
                checked: panel.track !== null && panel.track.solo === true
                enabled: panel.trackEditable
                onClicked: {
                    panel.session.setTrackMix(panel.session.selectedTrack, panel.track.mute, checked, panel.track.gainDb)
                    checked = Qt.binding(() => panel.track !== null && panel.track.solo === true)
                }
            }
            Label {
                text: "Gain"
                height: gainBox.height
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
            SpinBox {
                id: gainBox
                objectName: "bundleTrackGain"
                from: -60
                to: 12
                stepSize: 1
                editable: true
                value: panel.track !== null ? Math.round(Number(panel.track.gainDb)) : 0
                enabled: panel.trackEditable
                Accessible.name: "Track gain in decibels"
                onValueModified: {
                    panel.session.setTrackMix(panel.session.selectedTrack, panel.track.mute, panel.track.solo, value)
                    value = Qt.binding(() => panel.track !== null ? Math.round(Number(panel.track.gainDb)) : 0)
                }
            }
            Label {
                text: "dB"
                height: gainBox.height
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
            }
        }

        SurfaceCard {
            objectName: "bundleEqCard"
            padding: 12
            Layout.fillWidth: true
            contentItem: ColumnLayout {
                spacing: 8
                RowLayout {
                    spacing: 12
                    Layout.fillWidth: true
                    Label {
                        text: "EQ Automation"
                        color: Theme.text
                        font.pixelSize: Theme.fontSize(14)
                        font.weight: Font.DemiBold
                    }
                    Label {
                        objectName: "bundleEqSummary"
                        text: "15 bands · " + panel.eqPointList.length
                              + " points · follows source time through edits"
                        color: Theme.secondary
                        font.pixelSize: Theme.fontSize(12)
                        Layout.fillWidth: true
                    }
                    ChromeButton {
                        objectName: "bundleAddEq"
                        text: "EQ at Playhead…"
                        enabled: panel.session !== null && panel.session.eqWritable === true && !panel.busy
                        onClicked: panel.openEqDialog()
                    }
                }
                Rectangle {
                    id: eqStrip
                    objectName: "bundleEqStrip"
                    color: Theme.display
                    radius: 4
                    Layout.fillWidth: true
                    Layout.preferredHeight: 58
                    readonly property real length: panel.session ? Math.max(1, Number(panel.session.outputDuration) || 0) : 1
                    Canvas {
                        id: eqCanvas
                        objectName: "bundleEqCanvas"
                        anchors.fill: parent
                        onWidthChanged: requestPaint()
                        onHeightChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            const middle = height / 2
                            ctx.strokeStyle = Theme.border
                            ctx.lineWidth = 1
                            ctx.beginPath()
                            ctx.moveTo(0, middle)
                            ctx.lineTo(width, middle)
                            ctx.stroke()
                            ctx.fillStyle = Theme.accent
                            const points = panel.eqPointList
                            for (const point of points) {
                                const x = Number(point.outputTime) / eqStrip.length * width
                                ctx.beginPath()
                                ctx.moveTo(x, middle - 8)
                                ctx.lineTo(x + 6, middle)
                                ctx.lineTo(x, middle + 8)
                                ctx.lineTo(x - 6, middle)
                                ctx.closePath()
                                ctx.fill()
                            }
                        }
                        Connections {
                            target: panel.session
                            function onChanged() { eqCanvas.requestPaint() }
                        }
                    }
                    Rectangle {
                        objectName: "bundleEqPlayhead"
                        width: 1
                        y: 4
                        height: parent.height - 8
                        x: panel.session ? (Number(panel.session.timelinePosition) || 0) / eqStrip.length * parent.width : 0
                        color: Theme.text
                    }
                }
                Flow {
                    spacing: 8
                    Layout.fillWidth: true
                    Repeater {
                        model: panel.eqPointList
                        delegate: ChromeButton {
                            required property var modelData
                            required property int index
                            objectName: "bundleEqPointRemove" + index
                            text: panel.seconds(modelData.sourceTime) + " s · Remove"
                            description: "Remove EQ point at source time " + Number(modelData.sourceTime) / 1000
                                         + " seconds"
                            enabled: !panel.busy && panel.session.eqWritable === true
                            onClicked: panel.session.removeEqPoint(modelData.sourceTime)
                        }
                    }
                }
            }
        }

        Flow {
            spacing: 8
            Layout.fillWidth: true
            ChromeButton { objectName: "bundleTrimButton"; action: panel.editActions.trim }
            ChromeButton { action: panel.editActions.cut }
            ChromeButton { action: panel.editActions.copy }
            ChromeButton { action: panel.editActions.paste }
            ChromeButton { action: panel.editActions.undo }
            ChromeButton { action: panel.editActions.redo }
            ChromeButton {
                objectName: "bundleResetButton"
                text: "Reset"
                enabled: panel.loaded && panel.session.canUndo && !panel.busy
                onClicked: panel.session.reset()
            }
            ChromeButton {
                objectName: "bundlePreviewButton"
                text: "Preview Mix"
                enabled: panel.loaded && !panel.busy
                onClicked: panel.session.preview()
            }
            ChromeButton {
                objectName: "bundleSaveButton"
                text: "Save Bundle Copy…"
                primary: true
                enabled: panel.loaded && !panel.busy
                onClicked: panel.saveRequested()
            }
            ChromeButton {
                objectName: "bundleExportButton"
                text: "Export Mix…"
                enabled: panel.loaded && !panel.busy
                onClicked: panel.exportRequested()
            }
            ChromeButton {
                objectName: "bundleCancelButton"
                text: "Cancel"
                visible: panel.busy
                onClicked: panel.session.cancel()
            }
        }

        Label {
            objectName: "bundleStatusText"
            text: panel.session && panel.session.status ? panel.session.status : ""
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(24)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            text: "Trim, cut and paste move every track and CDG together. Bundle copies preserve original media "
                  + "and dry capture. Mix exports are audio only."
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "bundleWarnings"
            visible: panel.warningList.length > 0
            text: panel.warningList.join("\n")
            color: Theme.warning
            font.pixelSize: Theme.fontSize(12)
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        CheckBox {
            objectName: "bundleAllowUnsupported"
            text: "Preview without the unapplied effects listed above"
            visible: panel.warningList.length > 0
            enabled: !panel.busy
            checked: panel.session !== null && panel.session.allowUnsupported === true
            onClicked: panel.session.allowUnsupported = checked
        }
    }

    BundleEqDialog {
        id: eqDialog
        panel: panel
    }
}
