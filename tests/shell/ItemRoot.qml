// A root that is an Item, not a window: the program must refuse it.
import QtQuick

Item {
    width: 10
    height: 10
}
