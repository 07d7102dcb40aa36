import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "VaultWindowQml"
    when: windowShown

    property var vault: null
    property var win: null

    // The vault object as the window sees it, recording each call.
    Component {
        id: fakeMaker
        QtObject {
            property bool tonewright: true
            property string serviceHost: "vault.example.test"
            property bool busy: false
            property string status: "Sign in"
            property var sessions: []
            property var venues: []
            property var calls: []

            function record(name, args) {
                calls = calls.concat([name + "(" + Array.from(args).map(String).join(",") + ")"])
            }
            function requestCode() { record("requestCode", arguments) }
            function signIn() { record("signIn", arguments) }
            function enroll() { record("enroll", arguments) }
            function refresh() { record("refresh", arguments) }
            function refreshVenues() { record("refreshVenues", arguments) }
            function download() { record("download", arguments) }
            function upload() { record("upload", arguments) }
            function revealRecipient() { record("revealRecipient", arguments) }
        }
    }

    function init() {
        failOnWarning(/.*/)
        vault = fakeMaker.createObject(testCase)
        const component = Qt.createComponent("qrc:/vault/SessionVault.qml")
        verify(component.status === Component.Ready, component.errorString())
        win = component.createObject(null, { vault: vault })
        verify(win)
        tryVerify(() => win.visible)
    }

    function cleanup() {
        if (win)
            win.destroy()
        win = null
        wait(0)
        if (vault)
            vault.destroy()
        vault = null
    }

    function control(name) {
        const found = findChild(win, name)
        verify(found, name)
        return found
    }

    function file(name) {
        return fixtureFolder + "/" + name
    }

    function test_windowAsSpecified() {
        compare(win.title, "Tonewright — Encrypted Sessions")
        compare(win.width, 760)
        compare(win.height, 780)
        compare(win.minimumWidth, 700)
        compare(win.minimumHeight, 720)
        verify(Qt.colorEqual(win.color, "#202428"))
        compare(control("sessionDate").text, Qt.formatDate(new Date(), "yyyy-MM-dd"))
        compare(control("code").Accessible.name, "Email sign-in code")
        compare(control("statusLabel").text, "Sign in")
    }

    function test_signInFields() {
        const email = control("email"), sendCode = control("sendCodeButton")
        const code = control("code"), signIn = control("signInButton")
        email.text = "a@b"
        verify(!sendCode.enabled)
        email.text = "a@bc"
        verify(sendCode.enabled)
        sendCode.clicked()
        code.text = "12345"
        verify(!signIn.enabled)
        code.text = "1234567"
        compare(code.text, "123456")
        verify(signIn.enabled)
        signIn.clicked()
        compare(code.text, "")
        compare(vault.calls, ["requestCode(a@bc)", "signIn(a@bc,123456)"])
    }

    function test_buttonsCallTheVault() {
        control("enrollButton").clicked()
        control("recipientFileButton").clicked()
        control("refreshSessionsButton").clicked()
        control("refreshVenuesButton").clicked()
        compare(vault.calls, ["enroll()", "revealRecipient()", "refresh()", "refreshVenues()"])
    }

    function test_busyDisablesEverything() {
        control("email").text = "a@bcd"
        control("code").text = "123456"
        vault.venues = [{ id: "v1", name: "Hall" }]
        vault.sessions = [{ id: "s1", kind: "history", session_date: "2026-01-01", mock: false }]
        win.recipient = file("recipient.json")
        const list = control("sessionList")
        tryVerify(() => list.itemAtIndex(0))
        const download = findChild(list.itemAtIndex(0), "downloadButton")
        verify(download.enabled)
        const names = ["email", "sendCodeButton", "code", "signInButton", "enrollButton", "recipientFileButton",
                       "refreshSessionsButton", "venue", "refreshVenuesButton", "sessionDate",
                       "chooseRecipientButton", "uploadHistoryButton", "uploadRecordingButton"]
        for (const name of names)
            verify(control(name).enabled, name + " enabled while idle")
        vault.busy = true
        for (const name of names)
            verify(!control(name).enabled, name + " disabled while busy")
        verify(!download.enabled)
        verify(control("busyIndicator").visible)
    }

    function test_uploadsWaitForRecipientAndVenue() {
        const history = control("uploadHistoryButton"), recording = control("uploadRecordingButton")
        verify(!history.enabled && !recording.enabled)
        vault.venues = [{ id: "v1", name: "Hall" }]
        verify(!history.enabled && !recording.enabled)
        win.recipient = file("recipient.json")
        verify(history.enabled && recording.enabled)
        vault.venues = []
        verify(!history.enabled && !recording.enabled)
    }

    // The selection is set before each dialog opens.
    function test_dialogsMakeTheirCalls() {
        vault.venues = [{ id: "v1", name: "Hall" }, { id: "v2", name: "Annex" }]
        control("venue").currentIndex = 1
        control("sessionDate").text = "2026-03-14"

        const recipientDialog = control("recipientDialog")
        compare(recipientDialog.title, "Choose Tonewright Public Recipient File")
        compare(recipientDialog.nameFilters, ["Recipient (*.json)"])
        recipientDialog.currentFolder = fixtureFolder
        recipientDialog.selectedFile = file("recipient.json")
        control("chooseRecipientButton").clicked()
        verify(recipientDialog.visible)
        recipientDialog.accept()
        compare(String(win.recipient), file("recipient.json"))

        const historyDialog = control("historyDialog")
        compare(historyDialog.title, "Choose Exported Session History")
        compare(historyDialog.nameFilters, ["Session history (*.json *.csv *.txt *.pdf)"])
        historyDialog.currentFolder = fixtureFolder
        historyDialog.selectedFile = file("history.csv")
        control("uploadHistoryButton").clicked()
        historyDialog.accept()

        const recordingDialog = control("recordingDialog")
        compare(recordingDialog.title, "Choose Finalized .lyro Recording Folder")
        recordingDialog.currentFolder = file("recordings")
        recordingDialog.selectedFolder = file("recordings/take.lyro")
        control("uploadRecordingButton").clicked()
        recordingDialog.accept()

        compare(vault.calls, [
            "upload(" + file("history.csv") + "," + file("recipient.json") + ",history,v2,2026-03-14)",
            "upload(" + file("recordings/take.lyro") + "," + file("recipient.json") + ",recording,v2,2026-03-14)"])
    }

    function test_sessionRowsDownload() {
        vault.sessions = [{ id: "s1", kind: "history", session_date: "2026-01-01", mock: true },
                          { id: "s2", kind: "recording", session_date: "2026-02-02", mock: false }]
        const list = control("sessionList")
        tryCompare(list, "count", 2)
        const labels = [], buttons = []
        for (let i = 0; i < 2; ++i) {
            list.currentIndex = i
            labels.push(findChild(list.currentItem, "sessionLabel").text)
            buttons.push(findChild(list.currentItem, "downloadButton"))
        }
        compare(labels, ["Mock history · 2026-01-01", "recording · 2026-02-02"])

        const downloadDialog = control("downloadDialog")
        compare(downloadDialog.title, "Choose Download Destination Folder")
        downloadDialog.currentFolder = file("targets")
        downloadDialog.selectedFolder = file("targets/downloads")
        buttons[1].clicked()
        compare(win.downloadId, "s2")
        verify(downloadDialog.visible)
        downloadDialog.accept()
        compare(vault.calls, ["download(s2," + file("targets/downloads") + ")"])
    }
}
