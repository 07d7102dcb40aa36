// The check an edited set of lyric records passes before it enters the draft.
#pragma once

#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// The lyrics validation entry's reply for the edited records against the
// records the file's report holds, or a refusal when the source's lyrics are
// read only. A failed answer always carries an "error" sentence.
QVariantMap prepareLyricsEdit(const QVariantMap &metadata, const QVariantList &records);

} // namespace tonewright
