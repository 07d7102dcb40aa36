// The rename review: new names for up to 128 audio files from Tagmason's
// smart filename rules, each file and its paired CD+G file checked, and one
// reviewable row per file. Nothing on disk changes.
#pragma once

#include "base/cancel_flag.h"
#include "worker/rename_records.h"
#include "worker/stable_read.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

namespace tonewright {

inline constexpr qsizetype kMaxRenameFiles = 128;

// `paths` are absolute, in the order of the scope; `rules` is the rule map of
// the Files workspace, handed to the planner unchanged; `pairCdg` renames a
// song's ".cdg" file with it. Row problems block their rows; the result's
// error is set only for a wrong number of paths or a cancel.
RenameResult previewRenames(const QStringList &paths, const QVariantMap &rules, bool pairCdg,
                            const CancelFlag &cancel, const StableReadHooks &hooks = {});

// The ".cdg" files beside `audioPath` under its base name, in any letter
// case, each file once (a volume that ignores case shows one under the first
// spelling probed), dangling links included.
QStringList pairedCdgCandidates(const QString &audioPath);

// The planner's reply for one file: {"ok", "filename"} or {"ok", "error"};
// empty when the reply was not a JSON object.
QVariantMap requestSmartName(const QString &name, const QVariantMap &rules, const QVariantMap &fields,
                             uint index);

// tagmason_reply_callback into the QVariantMap behind `context`; the output
// span is ignored.
void receiveSmartNameReply(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *output,
                           std::uint64_t outputLen, void *context);

} // namespace tonewright
