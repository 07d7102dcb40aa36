// The format report (--format-report with --format-fixtures); its entry,
// runFormatReport, is declared with the other workflow reports.
#pragma once

#include <QString>
#include <QStringList>

namespace tonewright {

// The fixture names the report tests, in case-insensitive name order: files
// (no folders, no hidden files) whose names begin with "Tonewright Test - "
// and whose extension, as written, is a supported audio extension.
QStringList admittedFormatFixtures(const QString &folder);

} // namespace tonewright
