import QtQuick

// The batch session's members, for the states the real session holds only
// for a moment (busy). Each call is recorded as "name(arg,arg)".
QtObject {
    property var calls: []
    property var selectedPaths: []
    property var rows: []
    property string status: ""
    property bool busy: false
    property bool reviewed: false
    property int readyCount: 0
    property bool confirmationPending: false

    signal changed
    signal selectionChanged

    function record(name, ...args) {
        calls = calls.concat([name + "(" + args.map(a => typeof a === "object" ? JSON.stringify(a) : String(a))
                                               .join(",") + ")"])
    }
    function called(name) { return calls.filter(call => call.startsWith(name + "(")).length }
    function select(index, toggle, range) { record("select", index, toggle, range) }
    function selectAll() { record("selectAll") }
    function invalidate() { record("invalidate") }
    function review(allLoaded, operations) { record("review", allLoaded, operations) }
    function requestApply() { record("requestApply") }
    function confirmApply() { record("confirmApply") }
    function cancelConfirmation() { record("cancelConfirmation") }
    function cancel() { record("cancel") }
}
