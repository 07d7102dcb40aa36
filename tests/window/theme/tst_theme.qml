import QtQuick
import QtTest
import LyroTonewright

// The theme's sizing helpers and contrast switch, and the look of a sunken
// surface and a disabled primary button.
Item {
    id: stage
    width: 400
    height: 300

    Component { id: surfaceMaker; Surface { width: 120; height: 60 } }
    Component { id: buttonMaker; ChromeButton { text: "Write" } }

    TestCase {
        name: "Theme"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
        }

        function cleanup() {
            Theme.fontAdjustment = 4
            Theme.highContrast = false
        }

        function findNamed(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findNamed(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_fontSize_data() {
            return [
                { tag: "floor at -4", adjustment: -4, base: 1, expected: 1 },
                { tag: "smallest at -4", adjustment: -4, base: 13, expected: 9 },
                { tag: "default", adjustment: 4, base: 13, expected: 17 },
                { tag: "largest", adjustment: 12, base: 13, expected: 25 },
            ]
        }

        function test_fontSize(row) {
            Theme.fontAdjustment = row.adjustment
            compare(Theme.fontSize(row.base), row.expected)
        }

        function test_controlHeight() {
            for (let adjustment = -4; adjustment <= 0; ++adjustment) {
                Theme.fontAdjustment = adjustment
                compare(Theme.controlHeight(36), 36, "adjustment " + adjustment)
            }
            Theme.fontAdjustment = 12
            compare(Theme.controlHeight(36), 48)
        }

        function test_highContrastChangesThreeColours() {
            const names = ["window", "card", "raised", "display", "entry", "selection", "border", "edgeLight",
                           "shadow", "text", "secondary", "accent", "accentText", "warning", "error"]
            const normal = {}
            for (const name of names)
                normal[name] = "" + Theme[name]
            Theme.highContrast = true
            const changed = names.filter(name => "" + Theme[name] !== normal[name])
            compare(changed, ["card", "border", "edgeLight"])
            compare("" + Theme.card, "#242c31")
            compare("" + Theme.border, "#a1adb5")
            compare("" + Theme.edgeLight, "#87949c")
        }

        function test_surfaceTones_data() {
            return [
                { tag: "sunken", tone: "sunken", shadow: false, edge: false, fill: "display" },
                { tag: "base", tone: "base", shadow: true, edge: true, fill: "card" },
                { tag: "raised", tone: "raised", shadow: true, edge: true, fill: "raised" },
            ]
        }

        function test_surfaceTones(row) {
            const surface = createTemporaryObject(surfaceMaker, stage, { tone: row.tone })
            verify(surface)
            compare(findNamed(surface, "surfaceShadow").visible, row.shadow)
            compare(findNamed(surface, "surfaceEdgeLight").visible, row.edge)
            compare("" + surface.color, "" + Theme[row.fill])
        }

        function test_disabledPrimaryButtonLooksPlain() {
            const primary = createTemporaryObject(buttonMaker, stage, { primary: true, enabled: false })
            const plain = createTemporaryObject(buttonMaker, stage, { primary: false, enabled: false, x: 200 })
            const label = findNamed(primary, "chromeLabel")
            compare("" + label.color, "" + Theme.secondary)
            const background = findNamed(primary, "chromeBackground")
            const plainBackground = findNamed(plain, "chromeBackground")
            compare("" + background.gradient.stops[0].color, "" + plainBackground.gradient.stops[0].color)
            compare("" + background.gradient.stops[1].color, "" + plainBackground.gradient.stops[1].color)

            primary.enabled = true
            compare("" + label.color, "" + Theme.accentText)
            compare("" + background.gradient.stops[0].color, "" + Theme.accent)
        }
    }
}
