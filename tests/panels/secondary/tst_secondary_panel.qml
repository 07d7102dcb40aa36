import QtQuick
import QtTest
import LyroTonewright
import LyroPanelTest

TestHost {
    TestCase { name: "SecondaryPanel"; function test_nothing() { verify(true) } }
}
