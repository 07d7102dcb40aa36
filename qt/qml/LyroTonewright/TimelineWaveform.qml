import QtQuick

// The waveform, ticks and span boundaries of the timeline. The canvas covers
// only what the viewport shows (one pixel wider, placed at the scroll offset
// rounded down to a whole pixel) and draws content coordinates shifted by
// that offset: a content-wide canvas outgrows the GPU's texture limit at high
// zoom, and repaints the whole strip on every zoom step.
Canvas {
    id: canvas

    required property var editor
    property var trackRows: []
    property real contentWidth: 0
    property real offset: 0
    property real viewWidth: 0

    readonly property real origin: Math.max(0, Math.floor(offset))
    // Read once per change of the editor: converting the lists on every pan
    // and zoom step costs more than drawing the visible bars.
    readonly property var bins: editor ? editor.peaks : []
    readonly property var regions: editor ? editor.regions : []

    x: origin
    width: Math.max(0, Math.min(viewWidth + 1, contentWidth - origin))
    renderStrategy: Canvas.Immediate

    onOriginChanged: requestPaint()
    onContentWidthChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onTrackRowsChanged: requestPaint()

    Connections {
        target: canvas.editor
        function onChanged() { canvas.requestPaint() }
    }
    Connections {
        target: Theme
        function onHighContrastChanged() { canvas.requestPaint() }
    }

    function drawTicks(ctx, W, H, D, left, right) {
        const n = Math.max(2, Math.floor(W / 110))
        ctx.fillStyle = Theme.secondary
        ctx.font = Theme.fontSize(11) + "px sans-serif"
        ctx.beginPath()
        for (let i = 0; i <= n; ++i) {
            const x = W * i / n
            if (x < left - 60 || x > right + 1) continue
            ctx.fillText((D * i / n / 1000).toFixed(1) + "s", Math.min(W - 42, Math.max(0, x + 4)), 15)
            ctx.moveTo(x, 24)
            ctx.lineTo(x, H)
        }
        ctx.strokeStyle = Theme.border
        ctx.lineWidth = 1
        ctx.stroke()
    }

    // One lane's bars as one path, only the bins that reach the canvas.
    function drawBars(ctx, bins, W, centre, half, muted, left, right) {
        const count = bins ? bins.length : 0
        if (count === 0) return
        const step = W / count
        const width = Math.max(1, W / Math.max(1, count) * 0.8)
        const first = Math.max(0, Math.floor((left - width) / step - 0.5))
        const last = Math.min(count - 1, Math.ceil((right + width) / step))
        ctx.beginPath()
        for (let i = first; i <= last; ++i) {
            const x = (i + 0.5) * step
            const v = Number(bins[i]) || 0
            ctx.moveTo(x, centre - v * half)
            ctx.lineTo(x, centre + v * half)
        }
        ctx.strokeStyle = muted ? Theme.secondary : Theme.accent
        ctx.lineWidth = width
        ctx.stroke()
    }

    function drawLanes(ctx, W, H, left, right) {
        const rows = trackRows || []
        if (rows.length === 0) {
            drawBars(ctx, bins, W, (H + 32) / 2, Math.max(1, (H - 64) / 2), false, left, right)
            return
        }
        const step = (H - 24) / rows.length
        const selected = editor ? editor.selectedTrack : -1
        for (let k = 0; k < rows.length; ++k) {
            const row = rows[k]
            ctx.fillStyle = k === selected ? Theme.selection : Theme.display
            ctx.fillRect(left, 24 + k * step, right - left, step - 1)
            ctx.fillStyle = Theme.secondary
            ctx.font = Theme.fontSize(11) + "px sans-serif"
            ctx.fillText(row.name + (row.available === false ? " · not captured" : ""), 8, 39 + k * step)
            drawBars(ctx, row.peaks, W, 24 + (k + 0.5) * step, Math.max(1, step * 0.34), row.mute === true,
                     left, right)
        }
    }

    function drawBoundaries(ctx, W, H, D) {
        if (D <= 0) return
        ctx.beginPath()
        for (let i = 0; i < regions.length; ++i) {
            const start = Number(regions[i].start)
            if (!(start > 0)) continue
            ctx.moveTo(start / D * W, 24)
            ctx.lineTo(start / D * W, H)
        }
        ctx.setLineDash([3, 4])
        ctx.strokeStyle = Theme.secondary
        ctx.lineWidth = 1
        ctx.stroke()
        ctx.setLineDash([])
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const W = contentWidth
        const H = height
        if (W <= 0 || H <= 0 || width <= 0) return
        const D = editor ? Math.max(0, Number(editor.outputDuration)) : 0
        const left = origin
        const right = origin + width
        ctx.translate(-origin, 0)
        ctx.fillStyle = Theme.border
        ctx.fillRect(left, Math.round((H + 32) / 2 - 0.5), right - left, 1)
        drawTicks(ctx, W, H, D, left, right)
        drawLanes(ctx, W, H, left, right)
        drawBoundaries(ctx, W, H, D)
    }
}
