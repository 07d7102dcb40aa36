/*
 * Writes and reads the text files of an index. On the way out, append_track_row and manifest_text
 * form text in memory, and BufferedFile collects bytes and passes them to the descriptor, with
 * finish() required as the last call because it alone delivers and checks the tail. On the way in,
 * a file is read whole, text_lines and split_tabs cut it into views, and the two parsers turn
 * those into tables. Escaping keeps tabs and line ends out of the track fields, which is what lets
 * the reader split first and unescape afterwards.
 */
#include "index_files.h"

#include "automation/providers.h"
#include "command_line.h"
#include "core/json_styled_writer.h"
#include "core/utf8.h"
#include "media_scan.h"
#include "names/filename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace indexer {

namespace {

// Copies into a new string, so inserted text is not searched again. `from` must not be empty, or
// the search position would never advance.
void replace_all(std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start);
    text.swap(out);
}

// Reads errno, so it has to be called directly after the failed call, before anything else can
// change it.
Failure system_failure(const std::filesystem::path &path) {
    return Failure::of_system(std::error_code(errno, std::generic_category()), path.string());
}

// N tabs give N + 1 fields, and an empty line gives one empty field, so fields[0] always exists.
// The views last as long as the text behind `line`.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// `line` counts from 0, while the message counts from 1 as editors do.
std::expected<std::uint32_t, Failure> parse_ordinal(std::string_view field, std::string_view file, std::size_t line) {
    if (auto value = parse_unsigned(field, UINT32_MAX)) return static_cast<std::uint32_t>(*value);
    return std::unexpected(Failure::of(std::string(file) + " line " + std::to_string(line + 1) +
                                       ": not an unsigned 32-bit number: " + std::string(field)));
}

} // namespace

std::string escape_tsv_chain(std::string_view text) {
    std::string out(text);
    // Backslashes must go first. Done later, this step would double the backslash that a tab's
    // escape had just brought in, and the field would read back as a backslash and a t instead of
    // a tab.
    replace_all(out, "\\", "\\\\");
    replace_all(out, "\t", "\\t");
    replace_all(out, "\n", "\\n");
    replace_all(out, "\r", "\\r");
    return out;
}

// One pass from left to right that consumes escapes in pairs, so two backslashes followed by n
// give one backslash and an n, not a line feed.
std::string unescape_tsv_field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[i + 1]) {
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        // An unknown pair keeps both of its characters, so no text is lost.
        default:
            out.push_back('\\');
            out.push_back(text[i + 1]);
        }
        ++i;
    }
    return out;
}

// The field order is the file format: parse_track_table picks fields by position, so both must
// change together.
void append_track_row(std::string &out, const TrackRecord &track) {
    out.append(std::to_string(track.ordinal));
    for (const std::string *field : {&track.media_rel, &track.cdg_rel, &track.artist, &track.title, &track.provider}) {
        out.push_back('\t');
        out.append(escape_tsv_chain(*field));
    }
    out.push_back('\n');
}

std::string manifest_text(const IndexManifest &manifest) {
    const BuildSummary &s = manifest.summary;
    std::string out;
    json::StyledWriter w(out, {.broken_levels = 1, .spaced = true, .unicode_controls = true});
    w.begin_object();
    w.key("schema");
    w.string("lyro.fst-index.v1");
    w.key("mediaRoot");
    // The first root stands alone here and again in the list below; without roots it is an empty
    // string.
    w.string(manifest.media_roots.empty() ? std::string_view() : std::string_view(manifest.media_roots.front()));
    w.key("mediaRoots");
    w.begin_array();
    for (const std::string &root : manifest.media_roots) w.string(root);
    w.end_array();
    w.key("tracks");
    w.number(s.tracks);
    w.key("keys");
    w.number(s.keys);
    w.key("indexBytes");
    w.number(s.indexBytes);
    std::string ms;
    append_fixed6(ms, s.scanMs);
    w.key("scanMs");
    w.number_text(ms);
    // The same string serves both times, so the scan time must be cleared before the build time is
    // appended.
    ms.clear();
    append_fixed6(ms, s.buildMs);
    w.key("buildMs");
    w.number_text(ms);
    w.key("createdUnix");
    w.number(manifest.created_unix);
    w.end_object();
    out.push_back('\n');
    return out;
}

std::expected<BufferedFile, Failure> BufferedFile::create(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_failure(path));
    BufferedFile file(fd, path);
    file.buffer_.reserve(kWriteBufferBytes);
    return file;
}

// Taking the descriptor away from the source keeps it with one owner; otherwise both destructors
// would close the same number.
BufferedFile::BufferedFile(BufferedFile &&other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
}

// Closes without draining: on an early exit the buffered bytes are dropped and no error is
// reported.
BufferedFile::~BufferedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// write(2) may accept only part of the bytes, so the loop goes on from where it stopped and
// repeats a call that a signal interrupted.
Outcome BufferedFile::write_through(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_failure(path_));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Outcome BufferedFile::drain() {
    auto written = write_through(buffer_);
    // Emptied after a failure too, so a later call does not send the same bytes again.
    buffer_.clear();
    return written;
}

Outcome BufferedFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kWriteBufferBytes)
        if (auto drained = drain(); !drained) return drained;
    // A block this large skips the buffer. Order still holds, because anything buffered would have
    // pushed the sum past the limit and been drained above. Smaller blocks always fit in the
    // reserved space.
    if (bytes.size() >= kWriteBufferBytes) return write_through(bytes);
    buffer_.append(bytes);
    return {};
}

Outcome BufferedFile::finish() {
    if (auto drained = drain(); !drained) return drained;
    const int fd = fd_;
    // Given up before close(), so the destructor does not close it a second time even when close()
    // reports an error. If the drain fails instead, the destructor still closes it.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(system_failure(path_));
    return {};
}

Outcome write_whole_file(const std::filesystem::path &path, std::span<const std::uint8_t> bytes) {
    auto file = BufferedFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        !written)
        return written;
    return file->finish();
}

std::expected<std::string, Failure> read_whole_file(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_failure(path));
    std::string text;
    char buffer[kReadBufferBytes];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Captured before close(), which may overwrite errno.
            const Failure failure = system_failure(path);
            ::close(fd);
            return std::unexpected(failure);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::expected<std::string, Failure> read_utf8_file(const std::filesystem::path &path) {
    auto text = read_whole_file(path);
    if (!text) return text;
    if (auto fault = utf8::check(*text)) return std::unexpected(Failure::of(path.string() + " is not UTF-8 text: " + *fault));
    return text;
}

// A line end at the close of the text adds no empty line, but blank lines in between count. A
// carriage return is removed only in front of a line feed: "a\r\nb\r" gives "a" and "b" with its
// carriage return kept.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

std::expected<PostingsTable, Failure> parse_postings(std::string_view text) {
    PostingsTable table;
    const auto lines = text_lines(text);
    table.starts.reserve(lines.size() + 1);
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const auto fields = split_tabs(lines[r]);
        // Starts at 1 because field 0 is the key. The number of a row is its link to the key
        // index, so a row without ordinals still gets its entry below.
        for (std::size_t f = 1; f < fields.size(); ++f) {
            auto ordinal = parse_ordinal(fields[f], "postings.tsv", r);
            if (!ordinal) return std::unexpected(ordinal.error());
            table.ordinals.push_back(*ordinal);
        }
        // Records where the row's ordinals end: rows with 2 and 1 ordinals add 2 and then 3.
        table.starts.push_back(table.ordinals.size());
    }
    return table;
}

std::expected<std::vector<TrackRecord>, Failure> parse_track_table(std::string_view text) {
    std::vector<TrackRecord> tracks;
    const auto lines = text_lines(text);
    // Row 0 is the header and is passed over without a check.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = split_tabs(lines[i]);
        // A row with another number of fields is skipped silently, while a bad ordinal in an
        // accepted row fails the whole table.
        if (fields.size() != 5 && fields.size() != 6) continue;
        auto ordinal = parse_ordinal(fields[0], "tracks.tsv", i);
        if (!ordinal) return std::unexpected(ordinal.error());
        TrackRecord track;
        track.ordinal = *ordinal;
        track.media_rel = unescape_tsv_field(fields[1]);
        track.cdg_rel = unescape_tsv_field(fields[2]);
        track.artist = unescape_tsv_field(fields[3]);
        track.title = unescape_tsv_field(fields[4]);
        if (fields.size() == 6) {
            // A stored code that does not normalize leaves the provider empty; the file name is
            // consulted only for rows of five fields, which have no provider column.
            track.provider = filename::normalize_provider_code(unescape_tsv_field(fields[5])).value_or("");
        } else {
            const std::string_view media = track.media_rel;
            const std::size_t slash = media.rfind('/');
            const std::string_view name = slash == std::string_view::npos ? media : media.substr(slash + 1);
            track.provider = providers::provider_from_file_name(file_stem(name)).code.value_or("");
        }
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace indexer
