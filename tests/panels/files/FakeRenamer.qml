import QtQuick

// The rename session's members, for the states the real session holds only
// for a moment (busy, a chosen status, sidecar or actualPaths, a pending
// confirmation). Each call is recorded as "name(arg,arg)".
QtObject {
    property var calls: []
    property var rows: []
    property string status: ""
    property bool busy: false
    property bool reviewed: false
    property int readyCount: 0
    property bool confirmationPending: false
    property bool undoing: false
    property bool canUndo: false

    signal changed
    signal operationFinished(string kind, bool ok)

    function record(name, ...args) {
        calls = calls.concat([name + "(" + args.map(a => typeof a === "object" ? JSON.stringify(a) : String(a))
                                               .join(",") + ")"])
    }
    function called(name) { return calls.filter(call => call.startsWith(name + "(")).length }
    function invalidate() { record("invalidate") }
    function review(scope, rules) { record("review", scope, rules) }
    function reviewUndo() { record("reviewUndo") }
    function requestApply() { record("requestApply") }
    function confirmApply() { record("confirmApply") }
    function cancelConfirmation() { record("cancelConfirmation") }
    function cancel() { record("cancel") }
}
