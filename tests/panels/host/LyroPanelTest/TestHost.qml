import QtQuick
import QtQuick.Controls
import LyroTonewright

// The root of a panel suite: the window's background and Main's palette, so
// panels and their dialogs look as they do in the window (on Qt 6.4 the
// palette of this root reaches the dialogs).
Control {
    width: 800
    height: 700
    font.pixelSize: Theme.fontSize(13)
    palette.window: Theme.card
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.base: Theme.entry
    palette.button: Theme.card
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.accentText
    background: Rectangle { color: Theme.window }
}
