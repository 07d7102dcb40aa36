// The session flow radial: one spoke per session in view, its length the
// metric, its width the growth, a dot where new singers came.
import QtQuick
import QtQuick.Controls
import LyroKinet

Panel {
    id: radial
    title: "Session Flow Radial"
    panelKey: "radial"

    Canvas {
        id: radialCanvas
        readonly property real side: Math.min(radial.width - 28, radial.height - 64)
        width: Math.max(1, side)
        height: Math.max(1, side)
        anchors.centerIn: parent
        onWidthChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            const w = width
            const c = w / 2
            const base = 0.2 * w
            const rows = kinetAnalytics.visibleSessionRows
            const n = rows.length
            const maxValue = Math.max(1, kinetAnalytics.maxMetricValue)
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            for (let i = 0; i < n; ++i) {
                const row = rows[i]
                const m = row.metricValue / maxValue
                const angle = (i / Math.max(1, n)) * 2 * Math.PI - Math.PI / 2
                const outer = base + m * 0.29 * w
                ctx.globalAlpha = 0.22 + 0.72 * m
                ctx.strokeStyle = Theme.temperatureColor(row.temperature)
                ctx.lineWidth = 2 + 12 * Math.max(0, row.delta) / maxValue
                ctx.beginPath()
                ctx.moveTo(c + Math.cos(angle) * base, c + Math.sin(angle) * base)
                ctx.lineTo(c + Math.cos(angle) * outer, c + Math.sin(angle) * outer)
                ctx.stroke()
                if (row.newSingers > 0) {
                    ctx.globalAlpha = 0.65
                    ctx.fillStyle = Theme.textStrong
                    ctx.beginPath()
                    ctx.arc(c + Math.cos(angle) * (outer + 7), c + Math.sin(angle) * (outer + 7),
                            2.5, 0, 2 * Math.PI)
                    ctx.fill()
                }
            }
            ctx.globalAlpha = 1
            ctx.fillStyle = Theme.background
            ctx.beginPath()
            ctx.arc(c, c, 0.17 * w, 0, 2 * Math.PI)
            ctx.fill()
        }
        Connections {
            target: kinetAnalytics
            function onChanged() { radialCanvas.requestPaint() }
        }
    }
    Label {
        anchors.centerIn: parent
        horizontalAlignment: Text.AlignHCenter
        text: kinetAnalytics.filteredSessionCount + "\nshown"
        color: Theme.textStrong
        font.pixelSize: Theme.radialCountSize
        font.bold: true
    }
}
