// TagLib as an independent reader of what we wrote. Header only: only the
// tests that link TagLib include it.
#pragma once

#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/tag.h>

#include <filesystem>
#include <string>

namespace lyrotest {

struct TaglibFields {
    std::string title, artist, album;
};

// The file's tag as TagLib's own reader (chosen by the extension) sees it.
inline TaglibFields taglibFields(const std::filesystem::path &p) {
    TagLib::FileRef f(p.c_str());
    if (f.isNull() || f.tag() == nullptr) return {"<unreadable>", "<unreadable>", "<unreadable>"};
    const TagLib::Tag &t = *f.tag();
    return {t.title().to8Bit(true), t.artist().to8Bit(true), t.album().to8Bit(true)};
}

// The number of pictures in an MP4 file's covr item, as TagLib counts them.
inline unsigned taglibMp4Pictures(const std::filesystem::path &p) {
    TagLib::MP4::File f(p.c_str());
    if (!f.isValid() || f.tag() == nullptr || !f.tag()->contains("covr")) return 0;
    return f.tag()->item("covr").toCoverArtList().size();
}

} // namespace lyrotest
