// The report maps' keys and our fixed sentences are Latin-1 literals; this
// is the one spelling of them as QString for the media modules.
#pragma once

#include <QString>

namespace tonewright {

inline QString str(const char *s) { return QString::fromLatin1(s); }

} // namespace tonewright
