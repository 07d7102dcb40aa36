import QtQuick

// The editor contract both editors meet: the audio editor's fake and the
// bundle's fake build on it.
Recorder {
    property bool ready: true
    property bool canUndo: true
    property bool canRedo: true
    property bool canCopy: true
    property bool canPaste: true
    property real outputDuration: 5000
    property real timelinePosition: 1200
    property bool edited: false
    // What the timeline and the audio card read.
    property real selectionStart: 0
    property real selectionEnd: 0
    property real sourceDuration: 5000
    property var peaks: []
    property var regions: []
    property var metrics: ({})
    property bool metricsStale: false
    property real gainDb: 0
    property real fadeIn: 0
    property real fadeOut: 0
    property string status: ""
    signal changed

    function undo() { record("undo") }
    function redo() { record("redo") }
    function cut() { record("cut") }
    function copySelection() { record("copySelection"); return true }
    function paste() { record("paste") }
    function trim() { record("trim") }
    function removeSelection() { record("removeSelection") }
    function select(start, end) { record("select", start, end) }
    function previewSelection() { record("previewSelection") }
    function exportTo(url) { record("exportTo", url) }
    function reset() { record("reset") }
}
