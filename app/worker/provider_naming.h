// The karaoke provider code around a song file: which custom field holds it in
// each tag family, the current code, a code typed or found in a file name, and
// the file name the user's format gives.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// True when `name` is the provider field of the tag family (the describe
// reply's "customNameStyle"): exact for id3, mp4 (freeform prefix dropped) and
// caf, any letter case elsewhere.
bool providerTagKey(const QString &name, const QString &family);

// The provider values that apply: the file's, unless the model's "__custom"
// edits name the field, in which case the edit replaces them.
QVariantList providerCustomField(const QVariantMap &fieldModel, const QVariantMap &reply);

// The model with "karaokeProvider" set: the code of the one provider value,
// or empty when there is none or more than one.
QVariantMap karaokeProviderOf(const QVariantMap &fieldModel, const QVariantMap &reply);

// 1 to 3 ASCII letters or digits (white space around ignored), in upper case;
// anything else gives "".
QString normalizeProviderCode(const QString &text);

// A catalog code from the file name's only bracket group, when that group
// starts or ends the name and something else remains; else "".
QString providerFromFileName(const QString &baseName);

// The filename entry's reply for the format: {"ok":true,"filename":...} or
// {"ok":false,"error":...}.
QVariantMap providerFilenamePreview(const QVariantMap &fieldModel, const QString &format, const QString &extension);

} // namespace tonewright
