// Planning of the MP4 chapter copies that rebuild the chapter text track:
// the chapter edit (titles, starts, added and removed chapters), the title
// edit and the text-track recovery from an intact chapter list. Pure
// functions of the structure check report and the targets.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// `mode` "chapter-edit" or "title-edit" plans an edit; anything else a recovery.
QVariantMap planMp4ChapterTrackEdit(const QVariantMap &report, const QVariantList &targets, const QString &mode);

// `entries`: maps {"title", "startTime" (seconds)} in the new order.
QVariantMap previewMp4ChapterEdit(const QVariantMap &report, const QVariantList &entries);
QVariantMap previewMp4TitleEdit(const QVariantMap &report, const QVariantList &titles);
QVariantMap previewMp4ChapterTrackRepair(const QVariantMap &report);

} // namespace tonewright
