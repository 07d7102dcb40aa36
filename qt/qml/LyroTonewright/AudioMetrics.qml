import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The selection analysis under a timeline: it asks the editor to measure the
// selected output range and shows the editor's frozen result, marking it
// stale instead of hiding it when the selection, scope or channel moves on.
// Only the calibration and the channel choice live here, per source.
ColumnLayout {
    id: metricsPanel

    required property var editor
    required property bool busy
    required property string sourceKey
    property string processedLabel: "Include gain and fades"
    property int channelCount: 0
    property bool expanded: false
    property real paPerFullScale: 0

    readonly property var metrics: editor ? editor.metrics : ({})
    readonly property bool stale: editor ? editor.metricsStale : true
    readonly property var channels: metrics && metrics.channels ? metrics.channels : []
    readonly property bool hasSelection: editor ? Number(editor.selectionEnd) > Number(editor.selectionStart) : false
    readonly property bool calibrated: paPerFullScale > 0

    // Calibration bounds: a plain decimal with up to nine decimals.
    readonly property real calibrationMinimum: 0.000000001
    readonly property real calibrationMaximum: 1000000000

    objectName: "selectionMetricsPanel"
    spacing: 8

    function clearCalibration() {
        calibrationField.text = ""
        paPerFullScale = 0
    }

    onSourceKeyChanged: {
        clearCalibration()
        channelChoice.currentIndex = 0
    }

    // The calibration the text stands for, or 0 when it is no acceptable
    // plain decimal in range (exponents, signs and a tenth decimal refused).
    function calibrationOf(text) {
        if (!/^(\d+(\.\d{0,9})?|\.\d{1,9})$/.test(text)) return 0
        const value = Number(text)
        if (!(value >= calibrationMinimum && value <= calibrationMaximum)) return 0
        return value
    }

    function db(value) {
        const v = Number(value)
        return v > 0 ? (20 * Math.log10(v)).toFixed(2) + " dBFS" : "−∞ dBFS"
    }

    function pressure(value) {
        if (!calibrated) return "kPa unavailable · set calibration"
        return significant(Number(value) * paPerFullScale / 1000, 6) + " kPa"
    }

    // `digits` significant digits in plain notation, trailing zeros kept
    // (the engine's toPrecision drops them).
    function significant(value, digits) {
        if (!isFinite(value)) return String(value)
        if (value === 0) return (0).toFixed(digits - 1)
        const exponent = Math.floor(Math.log10(Math.abs(value)))
        let decimals = Math.max(0, digits - 1 - exponent)
        let text = value.toFixed(decimals)
        // Rounding up can carry into a new leading digit (9.999996 -> 10.00000).
        if (decimals > 0 && Math.abs(Number(text)) >= Math.pow(10, exponent + 1)) text = value.toFixed(decimals - 1)
        return text
    }

    function channelLine(entry) {
        return "Channel " + entry.channel + " · Peak " + db(entry.peak) + " · RMS " + db(entry.rms) + " · DC "
               + (Number(entry.dc) * 100).toFixed(4) + "% FS\nPeak " + pressure(entry.peak) + " · RMS "
               + pressure(entry.rms)
    }

    function stateText() {
        if (stale) return "Analysis stale or unavailable · analyze this selection"
        if (metrics.channels !== undefined)
            return "Frozen analysis · " + metrics.file + " · " + metrics.sampleRate + " Hz · "
                   + (metrics.processed === true ? "processed output" : "source amplitudes in output order")
        return "Select a range and analyze it."
    }

    function seconds(ms) { return (Number(ms) / 1000).toFixed(3) }

    ChromeButton {
        objectName: "metricsToggle"
        checkable: true
        checked: metricsPanel.expanded
        text: metricsPanel.expanded ? "Hide Metrics" : "Show Metrics"
        Accessible.description: "Show or hide selection analysis and unit legends."
        onToggled: metricsPanel.expanded = checked
    }

    // The control rows wrap instead of widening the column past its owner.
    Flow {
        visible: metricsPanel.expanded
        spacing: 12
        Layout.fillWidth: true
        ChromeButton {
            objectName: "analyzeSelectionButton"
            text: "Analyze Selection"
            primary: true
            enabled: metricsPanel.editor !== null && metricsPanel.editor !== undefined && metricsPanel.editor.ready
                     && metricsPanel.hasSelection && !metricsPanel.busy
            onClicked: metricsPanel.editor.analyzeSelection(scopeBox.checked, channelChoice.currentIndex - 1)
        }
        ComboBox {
            id: channelChoice
            objectName: "metricsChannelChoice"
            visible: metricsPanel.channelCount > 1
            enabled: !metricsPanel.busy
            model: {
                const entries = ["All channels"]
                for (let i = 1; i <= metricsPanel.channelCount; ++i) entries.push("Channel " + i)
                return entries
            }
            font.pixelSize: Theme.fontSize(13)
            Accessible.name: "Analysis channel scope"
            onActivated: metricsPanel.editor.invalidateAnalysis()
        }
        CheckBox {
            id: scopeBox
            objectName: "metricsProcessingScope"
            text: metricsPanel.processedLabel
            enabled: !metricsPanel.busy
            font.pixelSize: Theme.fontSize(13)
            palette.windowText: Theme.text
            Accessible.description: "Analyze the processed output instead of source amplitudes in output order."
            onToggled: metricsPanel.editor.invalidateAnalysis()
        }
    }

    Label {
        visible: metricsPanel.expanded
        text: metricsPanel.editor
              ? "Selection " + metricsPanel.seconds(metricsPanel.editor.selectionStart) + "–"
                + metricsPanel.seconds(metricsPanel.editor.selectionEnd) + " s · "
                + metricsPanel.seconds(metricsPanel.editor.selectionEnd - metricsPanel.editor.selectionStart)
                + " s duration"
              : ""
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        Layout.fillWidth: true
    }

    Label {
        id: stateLabel
        objectName: "metricsState"
        visible: metricsPanel.expanded
        text: metricsPanel.stateText()
        color: metricsPanel.stale ? Theme.warning : Theme.secondary
        font.pixelSize: Theme.fontSize(12)
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        HoverHandler { id: stateHover }
        ToolTip.visible: stateHover.hovered && metricsPanel.metrics.sourceSha256 !== undefined
        ToolTip.text: "Source SHA-256: " + metricsPanel.metrics.sourceSha256
    }

    Repeater {
        model: metricsPanel.expanded && !metricsPanel.stale ? metricsPanel.channels : []
        delegate: Label {
            required property var modelData
            objectName: "channelMetrics"
            text: metricsPanel.channelLine(modelData)
            color: Theme.text
            font.pixelSize: Theme.fontSize(12)
            Layout.fillWidth: true
        }
    }

    FrequencyViews {
        objectName: "frequencyViews"
        editor: metricsPanel.editor
        visible: metricsPanel.expanded && !metricsPanel.stale && columns > 0
        Layout.fillWidth: true
    }

    Flow {
        visible: metricsPanel.expanded
        spacing: 8
        Layout.fillWidth: true
        Label {
            text: "Calibration · Pa per full-scale amplitude"
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            height: calibrationField.height
            verticalAlignment: Text.AlignVCenter
        }
        DarkField {
            id: calibrationField
            objectName: "pressureCalibration"
            width: 170
            placeholderText: "Not calibrated"
            maximumLength: 32
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            Accessible.name: "Pressure calibration in pascals per full-scale audio amplitude"
            onTextChanged: metricsPanel.paPerFullScale = metricsPanel.calibrationOf(text)
        }
        ChromeButton {
            objectName: "clearCalibrationButton"
            text: "Clear Calibration"
            enabled: metricsPanel.calibrated || calibrationField.text !== ""
            onClicked: metricsPanel.clearCalibration()
        }
    }

    Label {
        visible: metricsPanel.expanded
        text: "Peak = largest absolute sample. RMS = root mean square, including DC. DC = signed mean; "
              + "FS = digital full scale. dBFS = 20 log₁₀(amplitude / full scale). kPa = amplitude × calibration / 1,000. "
              + "Calibration is user supplied for this source; no acoustic pressure is inferred from playback volume."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(11)
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
