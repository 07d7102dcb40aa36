// The vault window, a process of its own: sign-in, enrolment, venues, uploads
// and downloads, every action through `vault`.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import LyroTonewright

ApplicationWindow {
    id: window

    required property var vault
    property url recipient: ""
    property string downloadId: ""

    readonly property bool idle: !vault.busy
    readonly property bool uploadReady: idle && recipient.toString() !== "" && venue.currentIndex >= 0

    visible: true
    width: 760
    height: 780
    minimumWidth: 700
    minimumHeight: 720
    color: Theme.vaultWindow
    title: vault.tonewright ? "Tonewright — Encrypted Sessions" : "Encrypted Sessions"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14

        Label {
            text: "Encrypted Sessions"
            color: Theme.vaultText
            font.pixelSize: 24
            font.bold: true
        }

        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Theme.vaultText
            text: "Download session history and recordings from " + window.vault.serviceHost
                  + ". This Mac keeps the decryption key."
        }

        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: email
                objectName: "email"
                Layout.fillWidth: true
                placeholderText: "Lyro account email"
                Accessible.name: "Lyro account email"
                enabled: window.idle
            }
            Button {
                objectName: "sendCodeButton"
                text: "Send Code"
                enabled: window.idle && email.text.length > 3
                onClicked: window.vault.requestCode(email.text)
            }
        }

        RowLayout {
            TextField {
                id: code
                objectName: "code"
                placeholderText: "Email code"
                Accessible.name: "Email sign-in code"
                maximumLength: 6
                enabled: window.idle
            }
            Button {
                objectName: "signInButton"
                text: "Sign In"
                enabled: window.idle && code.text.length === 6
                onClicked: {
                    window.vault.signIn(email.text, code.text)
                    code.clear()
                }
            }
        }

        RowLayout {
            visible: window.vault.tonewright
            Button {
                objectName: "enrollButton"
                text: "Enroll This Mac"
                enabled: window.idle
                onClicked: window.vault.enroll()
            }
            Button {
                objectName: "recipientFileButton"
                text: "Public Recipient File"
                enabled: window.idle
                onClicked: window.vault.revealRecipient()
            }
            Button {
                objectName: "refreshSessionsButton"
                text: "Refresh Sessions"
                enabled: window.idle
                onClicked: window.vault.refresh()
            }
        }

        Label {
            Layout.fillWidth: true
            visible: window.vault.tonewright
            wrapMode: Text.WordWrap
            color: Theme.vaultText
            text: "Keep this Mac’s Keychain key. Losing it means losing access to its encrypted sessions. "
                  + "Transfer the public recipient file to Lyro through a trusted channel."
        }

        RowLayout {
            Layout.fillWidth: true
            ComboBox {
                id: venue
                objectName: "venue"
                Layout.fillWidth: true
                model: window.vault.venues
                textRole: "name"
                valueRole: "id"
                Accessible.name: "Assigned venue"
                enabled: window.idle
            }
            Button {
                objectName: "refreshVenuesButton"
                text: "Refresh Venues"
                enabled: window.idle
                onClicked: window.vault.refreshVenues()
            }
            TextField {
                id: sessionDate
                objectName: "sessionDate"
                Layout.preferredWidth: 130
                placeholderText: "YYYY-MM-DD"
                Accessible.name: "Session date"
                text: Qt.formatDate(new Date(), "yyyy-MM-dd")
                enabled: window.idle
            }
        }

        RowLayout {
            Button {
                objectName: "chooseRecipientButton"
                text: "Choose Recipient…"
                enabled: window.idle
                onClicked: recipientDialog.open()
            }
            Button {
                objectName: "uploadHistoryButton"
                text: "Upload History…"
                enabled: window.uploadReady
                onClicked: historyDialog.open()
            }
            Button {
                objectName: "uploadRecordingButton"
                text: "Upload Recording…"
                enabled: window.uploadReady
                onClicked: recordingDialog.open()
            }
        }

        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Theme.vaultText
            text: "Uploads are limited to 512 MiB per session. "
                  + "History files and finalized .lyro recording folders are supported."
        }

        ListView {
            objectName: "sessionList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: window.vault.tonewright
            clip: true
            spacing: 8
            model: window.vault.sessions
            delegate: RowLayout {
                required property var modelData
                width: ListView.view.width
                Label {
                    objectName: "sessionLabel"
                    Layout.fillWidth: true
                    color: Theme.vaultText
                    text: (modelData.mock === true ? "Mock " : "") + modelData.kind + " · " + modelData.session_date
                }
                Button {
                    objectName: "downloadButton"
                    text: "Download…"
                    enabled: window.idle
                    onClicked: {
                        window.downloadId = modelData.id
                        downloadDialog.open()
                    }
                }
            }
        }

        BusyIndicator {
            objectName: "busyIndicator"
            Layout.alignment: Qt.AlignHCenter
            running: window.vault.busy
            visible: window.vault.busy
        }

        Label {
            objectName: "statusLabel"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Theme.vaultText
            text: window.vault.status
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    FileDialog {
        id: recipientDialog
        objectName: "recipientDialog"
        title: "Choose Tonewright Public Recipient File"
        nameFilters: ["Recipient (*.json)"]
        onAccepted: window.recipient = selectedFile
    }

    FileDialog {
        id: historyDialog
        objectName: "historyDialog"
        title: "Choose Exported Session History"
        nameFilters: ["Session history (*.json *.csv *.txt *.pdf)"]
        onAccepted: window.vault.upload(selectedFile, window.recipient, "history", venue.currentValue, sessionDate.text)
    }

    FolderDialog {
        id: recordingDialog
        objectName: "recordingDialog"
        title: "Choose Finalized .lyro Recording Folder"
        onAccepted: window.vault.upload(selectedFolder, window.recipient, "recording", venue.currentValue,
                                        sessionDate.text)
    }

    FolderDialog {
        id: downloadDialog
        objectName: "downloadDialog"
        title: "Choose Download Destination Folder"
        onAccepted: window.vault.download(window.downloadId, selectedFolder)
    }
}
