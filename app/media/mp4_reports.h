// The MP4 inspections as the structure check report carries them: the atom
// map ("containerLayout") and the chapter track verification
// ("chapterSamples"), as maps whose values have the variant types the
// planners and the interface read.
#pragma once

#include "base/cancel_flag.h"
#include "media/chapter_topology.h"
#include "media/mp4_atoms.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// Walks the file when `format` is exactly "Mp4"; reads only.
QVariantMap mp4AtomMap(const QString &path, const QString &format, const CancelFlag &cancel);

// Resolves and reads the chapter text track that `atomMap` (as returned by
// mp4AtomMap for the same file) references.
QVariantMap verifyMp4ChapterTopology(const QString &path, const QVariantMap &atomMap, const CancelFlag &cancel);

QVariantMap atomMapToVariant(const Mp4AtomMap &map);
QVariantMap chapterTopologyToVariant(const ChapterTopology &topology);

// What the chapter track verification needs of an atom map's variant form.
ChapterTopologyInput chapterTopologyInput(const QVariantMap &atomMap);

QVariantMap sampleTableSummary(const QString &status, const QString &detail, const QVariantList &samples,
                               const QVariantMap &sampleTable);

} // namespace tonewright
