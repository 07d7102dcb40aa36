import QtQuick
import QtTest
TestCase { name: "Empty"; function test_nothing() {} }
