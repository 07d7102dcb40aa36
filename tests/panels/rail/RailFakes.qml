import QtQuick

// The document and batch members the rail reads and calls, recording each
// call as "name(arg,arg)".
QtObject {
    property var calls: []
    property var files: []
    property int currentFileIndex: 0
    property bool dirty: false
    property var selectedPaths: []

    function record(name, ...args) {
        calls = calls.concat([name + "(" + args.map(String).join(",") + ")"])
    }
    function selectFile(index) { record("selectFile", index) }
    function navigateFiles(offset) { record("navigateFiles", offset) }
    function select(index, toggle, range) { record("select", index, toggle, range) }
    function selectAll() { record("selectAll") }
}
