// The owner questions table: each question with its answer from the model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import LyroKinet

Panel {
    id: questions
    title: "Owner Questions"
    panelKey: "questions"

    GridLayout {
        anchors.fill: parent
        anchors.topMargin: 42
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.bottomMargin: 10
        columns: questions.focused ? 2 : 4
        columnSpacing: 10
        rowSpacing: 10
        Repeater {
            model: kinetAnalytics.ownerQuestionRows
            delegate: Rectangle {
                required property var modelData
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                radius: Theme.radius
                color: Theme.sunken
                border.color: Theme.border
                Column {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    Label {
                        width: parent.width
                        text: modelData.question
                        color: Theme.textStrong
                        font.bold: true
                        wrapMode: Text.WordWrap
                    }
                    Label {
                        objectName: "answer"
                        width: parent.width
                        text: modelData.answer
                        color: Theme.textSoft
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }
    }
}
