// The chapter text-track copy writer: a chapter edit, a title edit or a
// text-track recovery written into a new file. The rebuilt text samples go
// into a new media atom after all source bytes, the rebuilt movie atom after
// it, and the old movie atom becomes free space, so no audio byte moves.
#pragma once

#include "media/mp4_chapter_copy.h"

namespace tonewright {

// "mode" "chapter-edit", "title-edit" or empty (a recovery).
FileResult saveMp4ChapterTrackCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                   const Mp4CopyHooks &hooks = {});

// The same writer, refusing a plan of any other mode.
FileResult saveMp4ChapterEditCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                  const Mp4CopyHooks &hooks = {});
FileResult saveMp4TitleEditCopy(const QVariantMap &plan, const QString &destinationPath, const CancelFlag &cancel,
                                const Mp4CopyHooks &hooks = {});

} // namespace tonewright
