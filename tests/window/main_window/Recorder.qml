import QtQuick

// Remembers each call made on a fake as "name(arg,arg)".
QtObject {
    property var calls: []

    function record(name, ...args) {
        calls = calls.concat([name + "(" + args.map(String).join(",") + ")"])
    }
    function called(name) {
        return calls.filter(call => call.startsWith(name + "(")).length
    }
}
