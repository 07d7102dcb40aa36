import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The spectrum or spectrogram of the editor's frozen analysis. The plot is
// a view of the analysed range only: a tap on the spectrogram scrubs the
// shared timeline inside that range. Only the playhead line follows
// playback; the canvas repaints when the analysis, mode, size or theme
// changes.
ColumnLayout {
    id: views

    required property var editor

    readonly property var metrics: editor ? editor.metrics : ({})
    readonly property var frequency: metrics && metrics.frequency ? metrics.frequency : ({})
    readonly property int columns: Math.max(0, Math.floor(Number(frequency.columns) || 0))
    readonly property real nyquist: Number(frequency.nyquist) || 0
    readonly property real dominantHz: Number(frequency.dominantHz) || 0
    readonly property real resolution: Number(frequency.resolution) || 0
    readonly property real rangeStart: Number(metrics.start) || 0
    readonly property real rangeEnd: Number(metrics.end) || 0
    readonly property bool spectrogram: modeChoice.currentIndex === 1

    // Plot margins: the area starts at (left, top) and leaves right - left
    // and bottom - top pixels to the canvas's other edges for the labels.
    readonly property int plotLeft: 62
    readonly property int plotTop: 20
    readonly property int plotRightMargin: 18
    readonly property int plotBottomMargin: 40

    visible: editor !== null && editor !== undefined && !editor.metricsStale && columns > 0
    spacing: 8

    function plotWidth() { return plot.width - plotLeft - plotRightMargin }
    function plotHeight() { return plot.height - plotTop - plotBottomMargin }

    // The output time a tap at canvas x means; taps outside the plot area
    // snap to the analysed range's ends.
    function timeAt(x) {
        const fraction = Math.min(1, Math.max(0, (x - plotLeft) / Math.max(1, plotWidth())))
        return Math.round(rangeStart + fraction * (rangeEnd - rangeStart))
    }

    function unitLevel(level) {
        return Math.min(1, Math.max(0, ((Number(level) || -120) + 120) / 120))
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        ComboBox {
            id: modeChoice
            objectName: "frequencyViewMode"
            model: ["Selection Spectrum", "Selection Spectrogram"]
            implicitWidth: 250 + 8 * Math.max(0, Theme.fontAdjustment)
            font.pixelSize: Theme.fontSize(13)
            Accessible.name: "Selection frequency view"
            onCurrentIndexChanged: plot.requestPaint()
        }
        Label {
            text: "Dominant bin " + views.dominantHz.toFixed(1) + " Hz"
            color: Theme.secondary
            font.pixelSize: Theme.fontSize(12)
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
    }

    Canvas {
        id: plot
        objectName: "selectionFrequencyPlot"
        Layout.fillWidth: true
        Layout.preferredHeight: 240
        renderStrategy: Canvas.Immediate

        Accessible.role: Accessible.Graphic
        Accessible.name: views.spectrogram ? "Selection spectrogram" : "Selection spectrum"
        Accessible.description: "Linear frequency scale to " + views.nyquist + " Hz. Hann-window amplitude estimate from "
                                + views.columns + " sampled windows; dominant frequency " + views.dominantHz + " Hz."

        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        Connections {
            target: views.editor
            function onMetricsChanged() { plot.requestPaint() }
        }
        Connections {
            target: Theme
            function onFontAdjustmentChanged() { plot.requestPaint() }
            function onHighContrastChanged() { plot.requestPaint() }
        }

        function drawSpectrum(ctx, w, h) {
            const levels = views.frequency.spectrum || []
            const count = levels.length
            ctx.beginPath()
            for (let i = 0; i <= 4; ++i) {
                const y = views.plotTop + h * i / 4
                ctx.moveTo(views.plotLeft, y)
                ctx.lineTo(views.plotLeft + w, y)
            }
            ctx.strokeStyle = Theme.border
            ctx.lineWidth = 1
            ctx.stroke()
            ctx.fillStyle = Theme.secondary
            for (let i = 0; i <= 4; ++i)
                ctx.fillText((-30 * i) + " dBFS", 2, views.plotTop + h * i / 4 + 4)
            for (let i = 0; i <= 4; ++i)
                ctx.fillText((views.nyquist * i / 4 / 1000).toFixed(1) + " kHz",
                             Math.min(width - 60, views.plotLeft + w * i / 4), height - 10)
            if (count === 0) return
            ctx.beginPath()
            for (let i = 0; i < count; ++i) {
                const x = views.plotLeft + (i + 0.5) * w / count
                const y = views.plotTop + h * (1 - views.unitLevel(levels[i]))
                if (i === 0) ctx.moveTo(x, y)
                else ctx.lineTo(x, y)
            }
            ctx.strokeStyle = Theme.accent
            ctx.lineWidth = 2
            ctx.stroke()
        }

        function drawSpectrogram(ctx, w, h) {
            const rows = views.frequency.spectrogram || []
            const bands = Math.max(1, Math.floor(Number(views.frequency.bands) || 0))
            const columns = Math.min(views.columns, rows.length)
            const cellWidth = Math.ceil(w / views.columns)
            const cellHeight = Math.ceil(h / bands)
            for (let c = 0; c < columns; ++c) {
                const column = rows[c] || []
                const x = views.plotLeft + c * w / views.columns
                for (let b = 0; b < bands; ++b) {
                    const level = views.unitLevel(column[b])
                    ctx.fillStyle = Qt.rgba(0.35 * level, 0.9 * level, 0.65 * level + 0.08, 1)
                    // Cells are clipped to the plot so the rounding up never
                    // paints into the labels.
                    const y = views.plotTop + h - (b + 1) * h / bands
                    ctx.fillRect(x, y, Math.min(cellWidth, views.plotLeft + w - x), Math.min(cellHeight, views.plotTop + h - y))
                }
            }
            ctx.fillStyle = Theme.secondary
            for (let i = 0; i <= 4; ++i) {
                ctx.fillText((views.nyquist * (1 - i / 4) / 1000).toFixed(1) + " kHz", 2, views.plotTop + h * i / 4 + 4)
                const time = (views.rangeStart + (views.rangeEnd - views.rangeStart) * i / 4) / 1000
                ctx.fillText(time.toFixed(2) + " s", Math.min(width - 60, views.plotLeft + w * i / 4), height - 10)
            }
        }

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = Theme.display
            ctx.fillRect(0, 0, width, height)
            const w = views.plotWidth()
            const h = views.plotHeight()
            if (views.columns <= 0 || w <= 0 || h <= 0) return
            ctx.font = Theme.fontSize(11) + "px sans-serif"
            if (views.spectrogram) drawSpectrogram(ctx, w, h)
            else drawSpectrum(ctx, w, h)
        }

        Rectangle {
            objectName: "spectrogramPlayhead"
            readonly property real span: Math.max(1, views.rangeEnd - views.rangeStart)
            readonly property real position: views.editor ? Number(views.editor.timelinePosition) : 0
            visible: views.spectrogram && views.plotWidth() > 0 && views.plotHeight() > 0
            x: views.plotLeft + Math.min(1, Math.max(0, (position - views.rangeStart) / span)) * views.plotWidth()
            y: views.plotTop
            width: 1
            height: Math.max(0, views.plotHeight())
            color: Theme.text
        }

        TapHandler {
            enabled: views.spectrogram
            onTapped: eventPoint => views.editor.scrubOutput(views.timeAt(eventPoint.position.x))
        }
    }

    Label {
        text: "Hann window · " + (Number(views.frequency.windowSamples) || 0) + " samples · FFT spacing "
              + views.resolution.toFixed(2) + " Hz · up to 256 evenly sampled windows · 128 frequency bands. "
              + "Spectrum averages window/channel power; each band shows its strongest bin. "
              + "Spectrogram colors: dark ≤ −120 dBFS, bright ≥ 0 dBFS. Short events between sampled windows can be missed. "
              + "Click the spectrogram to scrub the shared timeline."
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(11)
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
