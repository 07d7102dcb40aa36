/*
 * Walks a media folder breadth first and returns the paths of its song files in a fixed order,
 * with helpers that turn such paths into text and split file names. The walk keeps its folders in
 * a queue and checks its counts against the caller's limits as they grow; the first limit passed
 * or system error ends it with a Failure and no partial list. Paths stay as raw bytes while files
 * are opened and compared, and become valid UTF-8 only in relative paths and in some of the
 * messages.
 */
#include "media_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace indexer {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 character at `at`, or the length of the maximal
// prefix of one (at least 1) as a negative number.
int utf8_step(std::string_view s, std::size_t at) {
    // The caller must keep `at` below the size. For E2 82 41 the third byte fails at k = 2, so the
    // result is -2: the two bytes become one replacement and the 41 is read afresh as "A".
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // E0 and F0 narrow the second byte to refuse overlong forms, ED to refuse surrogates, and
        // F4 to refuse values above U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        const std::size_t i = at + static_cast<std::size_t>(k);
        if (i >= s.size()) return -k;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) return -k;
        // Only the second byte has a narrowed range; later ones take the full 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

Failure system_failure(int error, const std::filesystem::path &path) {
    return Failure::of_system(std::error_code(error, std::generic_category()), path.string());
}

// Compares whole components, so "a/x" sorts before "a.b/x"; as plain strings they would sort the
// other way, since '.' is below '/'.
bool less_by_component(const std::filesystem::path &a, const std::filesystem::path &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const std::filesystem::path &x, const std::filesystem::path &y) {
                                            return x.native() < y.native();
                                        });
}

struct Queued {
    std::filesystem::path folder;
    std::uint64_t depth;
};

} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int step = utf8_step(bytes, i);
        if (step > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(step)));
            i += static_cast<std::size_t>(step);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-step);
        }
    }
    return out;
}

std::optional<std::string_view> file_extension(std::string_view name) {
    // A leading dot alone starts no extension, so ".mp3" has none, while "a." has an empty one.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool is_media_extension(std::string_view extension) {
    constexpr std::string_view kMedia[] = {"mp3", "mp4", "m4a", "wav", "ogg", "mov", "avi", "mkv", "flac", "webm"};
    // No listed extension is longer than four bytes, so longer ones are refused before the copy.
    if (extension.size() > 4) return false;
    std::string lower(extension);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(std::begin(kMedia), std::end(kMedia), lower) != std::end(kMedia);
}

std::expected<std::string, Failure> relative_media_path(const std::filesystem::path &root,
                                                        const std::filesystem::path &path) {
    auto r = root.begin();
    auto p = path.begin();
    // A root written with a trailing slash ends in an empty component, which must not be matched
    // against the path. Components are compared as written, with no resolving of ".." or links.
    for (; r != root.end() && !r->empty(); ++r, ++p)
        if (p == path.end() || *r != *p)
            return std::unexpected(Failure::of("Media file lies outside its root: " + lossy_utf8(path.native())));
    std::string text;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;
        if (!text.empty()) text.push_back('/');
        text.append(lossy_utf8(p->native()));
    }
    // A path equal to the root leaves nothing to name and is refused too.
    if (text.empty())
        return std::unexpected(Failure::of("Media file lies outside its root: " + lossy_utf8(path.native())));
    return text;
}

std::optional<std::filesystem::path> find_cdg_pair(const std::filesystem::path &song) {
    for (const char *extension : {".cdg", ".CDG"}) {
        std::filesystem::path candidate = song;
        candidate.replace_extension(extension);
        // stat follows links, so a linked .cdg file counts here although the scan itself skips
        // links. Any failure of stat reads as no such file.
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return std::nullopt;
}

std::expected<std::vector<std::filesystem::path>, Failure> scan_media_root(const std::filesystem::path &root,
                                                                          const ScanTick &tick,
                                                                          const ScanLimits &limits) {
    std::vector<std::filesystem::path> songs;
    std::deque<Queued> queue{{root, 0}};
    std::uint64_t folders = 0;
    std::uint64_t entries = 0;
    while (!queue.empty()) {
        Queued next = std::move(queue.front());
        queue.pop_front();
        // The root has depth 0, so a limit of 1 still admits its direct subfolders.
        if (next.depth > limits.depth)
            return std::unexpected(Failure::of("Media folder nesting exceeded the safe depth limit: " +
                                               lossy_utf8(next.folder.native())));
        if (++folders > limits.folders) return std::unexpected(Failure::of("Media folder exceeded the safe directory limit"));

        DIR *dir = ::opendir(next.folder.c_str());
        if (!dir) return std::unexpected(system_failure(errno, next.folder));
        // Closes the folder on every way out of this round, the error returns included.
        struct Closer {
            DIR *d;
            ~Closer() { ::closedir(d); }
        } closer{dir};
        for (;;) {
            // readdir returns null both at the end and on failure; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) return std::unexpected(system_failure(errno, next.folder));
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Counts every entry but "." and "..", media or not, so a huge folder without songs is
            // stopped as well.
            if (++entries > limits.entries) return std::unexpected(Failure::of("Media folder exceeded the safe entry limit"));
            if (tick) tick(entries, songs.size());

            std::filesystem::path path = next.folder / std::string(name);
            unsigned char type = entry->d_type;
            // Some file systems leave the type unknown. The lookup must not follow links, or a
            // link would pass for its target and escape the skip below.
            if (type == DT_UNKNOWN) {
                struct stat st{};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return std::unexpected(system_failure(errno, path));
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            // Skipping links keeps the walk from looping through a link to a parent folder.
            if (type == DT_LNK) continue;
            if (type == DT_DIR) {
                queue.push_back({std::move(path), next.depth + 1});
                continue;
            }
            const auto extension = file_extension(name);
            if (!extension || !is_media_extension(*extension)) continue;
            songs.push_back(std::move(path));
            if (songs.size() > limits.songs) return std::unexpected(Failure::of("Media folder exceeded the safe song limit"));
        }
    }
    // readdir promises no order, so sorting makes the result independent of how the folder is
    // stored.
    std::sort(songs.begin(), songs.end(), less_by_component);
    return songs;
}

} // namespace indexer
