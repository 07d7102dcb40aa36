import QtQuick
import QtTest
import LyroTonewright
import LyroPanelTest

TestHost {
    TestCase { name: "DffNativePanel"; function test_nothing() { verify(true) } }
}
