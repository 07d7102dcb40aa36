import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A padded frame on a Surface.
Frame {
    id: card

    property string tone: "base"
    property bool active: false

    padding: Theme.padding
    Layout.minimumWidth: 0
    background: Surface {
        tone: card.tone
        active: card.active
    }
}
