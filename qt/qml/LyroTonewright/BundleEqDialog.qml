import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The 15-band EQ for a point at the playhead. It holds the working curve
// (`gains`, `compareGains`, `locked`), which the Bundle panel shares and edits
// through its functions; only Apply hands the curve to the session.
WindowDialog {
    id: dialog

    required property var panel

    readonly property var session: panel.session
    property var gains: []
    property var compareGains: []
    property bool locked: false
    readonly property bool complete: panel.gains.length === panel.bandCount

    objectName: "bundleEqDialog"
    title: "Track EQ at Playhead"
    width: Math.min(780, (parent ? parent.width : 820) - 40)
    height: Math.min(610, (parent ? parent.height : 650) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape

    function bandGain(index, value) { panel.bandGain(index, value) }

    ScrollView {
        id: scroller
        clip: true
        contentWidth: availableWidth
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            width: scroller.availableWidth
            spacing: 12

            Label {
                text: "Lyro 15-band graphic EQ · ±12 dB · 0.5 dB steps\nSource "
                      + (dialog.session ? (Number(dialog.session.sourcePosition) / 1000).toFixed(3) : "0.000")
                      + " s. This point holds until the next one."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(13)
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }

            Flow {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: "Factory"
                    height: factory.height
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.secondary
                    font.pixelSize: Theme.fontSize(13)
                }
                ComboBox {
                    id: factory
                    objectName: "bundleEqFactory"
                    width: 180
                    model: dialog.panel.listOf("eqPresets").map(preset => preset.name)
                    Accessible.name: "Lyro factory EQ preset"
                }
                ChromeButton {
                    objectName: "bundleEqLoadFactory"
                    text: "Load"
                    enabled: factory.currentIndex >= 0
                    onClicked: dialog.panel.gains = dialog.session.eqPresets[factory.currentIndex].gains
                                                                       .map(v => Number(v))
                }
                CheckBox {
                    id: lockBox
                    objectName: "bundleEqLock"
                    text: "Lock"
                    checked: dialog.panel.locked
                    onToggled: dialog.panel.locked = checked
                    ToolTip.visible: hovered
                    ToolTip.text: "Moving one band sets all bands to the same gain."
                }
                ChromeButton {
                    objectName: "bundleEqReset"
                    text: "Reset"
                    onClicked: dialog.panel.gains = dialog.panel.zeros()
                }
            }

            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                Repeater {
                    model: dialog.panel.listOf("eqFrequencies")
                    delegate: ColumnLayout {
                        id: band
                        required property var modelData
                        required property int index
                        spacing: 4
                        Layout.fillWidth: true
                        Label {
                            objectName: "bundleEqValue" + band.index
                            text: dialog.complete ? Number(dialog.panel.gains[band.index]).toFixed(1) : "0"
                            color: Theme.accent
                            font.pixelSize: Theme.fontSize(11)
                            Layout.alignment: Qt.AlignHCenter
                        }
                        Slider {
                            objectName: "bundleEqBand" + band.index
                            orientation: Qt.Vertical
                            from: dialog.session ? dialog.session.eqMinimum : -12
                            to: dialog.session ? dialog.session.eqMaximum : 12
                            stepSize: 0.5
                            value: dialog.complete ? Number(dialog.panel.gains[band.index]) : 0
                            Layout.preferredHeight: 160
                            Layout.alignment: Qt.AlignHCenter
                            Accessible.name: band.modelData + " Hz EQ gain"
                            onMoved: dialog.panel.bandGain(band.index, value)
                            TapHandler {
                                acceptedButtons: Qt.LeftButton
                                onDoubleTapped: dialog.panel.bandGain(band.index, 0)
                            }
                        }
                        Label {
                            objectName: "bundleEqFrequency" + band.index
                            text: dialog.panel.frequencyLabel(band.modelData)
                            color: Theme.secondary
                            font.pixelSize: Theme.fontSize(11)
                            Layout.alignment: Qt.AlignHCenter
                        }
                    }
                }
            }

            Flow {
                spacing: 8
                Layout.fillWidth: true
                ChromeButton {
                    objectName: "bundleEqStoreA"
                    text: "Store A"
                    onClicked: dialog.panel.storeCompare()
                }
                ChromeButton {
                    objectName: "bundleEqSwap"
                    text: "Swap A/B"
                    onClicked: dialog.panel.swapCompare()
                }
                ChromeButton { text: "Smooth"; onClicked: dialog.panel.curve("smooth", 0) }
                ChromeButton { text: "Normalize"; onClicked: dialog.panel.curve("normalize", 0) }
                ChromeButton { text: "Darker"; onClicked: dialog.panel.curve("tilt", -3) }
                ChromeButton { text: "Brighter"; onClicked: dialog.panel.curve("tilt", 3) }
            }

            Flow {
                spacing: 8
                Layout.fillWidth: true
                Repeater {
                    model: [{ name: "Low", start: 0 }, { name: "Mid", start: 5 }, { name: "High", start: 10 }]
                    delegate: Row {
                        id: groupRow
                        required property var modelData
                        spacing: 4
                        ChromeButton { text: groupRow.modelData.name + " −"; onClicked: dialog.panel.group(groupRow.modelData.start, -1, false) }
                        ChromeButton { text: groupRow.modelData.name + " +"; onClicked: dialog.panel.group(groupRow.modelData.start, 1, false) }
                        ChromeButton { text: "Reset " + groupRow.modelData.name; onClicked: dialog.panel.group(groupRow.modelData.start, 0, true) }
                    }
                }
            }

            Label {
                text: "Double-click a band to reset. Store A keeps a comparison curve for this edit. Apply adds one "
                      + "undoable point; Preview Mix auditions the saved track curves."
                color: Theme.secondary
                font.pixelSize: Theme.fontSize(12)
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ChromeButton {
            objectName: "bundleEqCancel"
            text: "Cancel"
            onClicked: dialog.close()
        }
        ChromeButton {
            objectName: "bundleApplyEq"
            text: "Apply EQ Point"
            primary: true
            onClicked: dialog.panel.applyEq()
        }
    }
}
