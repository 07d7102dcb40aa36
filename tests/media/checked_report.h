// The structure check report of a file: the input the chapter planners read.
#pragma once

#include "media/structure_check.h"

#include <QString>
#include <QVariantMap>

namespace mp4test {

inline QVariantMap checkedReport(const QString &file) { return tonewright::checkFileStructure(file, nullptr).structureCheck; }

} // namespace mp4test
