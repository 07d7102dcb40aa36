// The index files of one build: tracks.tsv, postings.tsv and manifest.json
// (keys.fst has its own module), their text escapes, buffered writing, and
// the reading rules of the two tables.
#pragma once

#include "build_result.h"
#include "failure.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace indexer {

inline constexpr std::string_view kTrackTableHeader = "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";
inline constexpr std::size_t kWriteBufferBytes = 8192;
inline constexpr std::size_t kReadBufferBytes = 8192;

// One indexed song. The two path fields hold full paths in a finished build.
struct TrackRecord {
    std::uint32_t ordinal = 0;
    std::string media_rel;
    std::string cdg_rel; // empty: no CD+G file
    std::string artist;
    std::string title;
    std::string provider; // empty: no provider
};

// Backslash doubled first, then TAB, line feed and carriage return as \t \n \r.
std::string escape_tsv_chain(std::string_view text);
// The reverse; a backslash before anything else, or at the end, is kept.
std::string unescape_tsv_field(std::string_view text);

// One tracks.tsv row, line feed included.
void append_track_row(std::string &out, const TrackRecord &track);

struct IndexManifest {
    std::vector<std::string> media_roots; // canonical, in the order given
    BuildSummary summary;
    std::uint64_t created_unix = 0;
};
std::string manifest_text(const IndexManifest &manifest);

// A file created or truncated and written through an 8 KiB buffer.
class BufferedFile {
public:
    static std::expected<BufferedFile, Failure> create(const std::filesystem::path &path);
    BufferedFile(BufferedFile &&other) noexcept;
    BufferedFile &operator=(BufferedFile &&) = delete;
    ~BufferedFile();

    Outcome write(std::string_view bytes);
    // Writes what is buffered and closes the file.
    Outcome finish();

private:
    BufferedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    Outcome drain();
    Outcome write_through(std::string_view bytes);
    int fd_ = -1;
    std::filesystem::path path_;
    std::string buffer_;
};

// Creates or truncates the file and writes all of `bytes` in one go.
Outcome write_whole_file(const std::filesystem::path &path, std::span<const std::uint8_t> bytes);

// The whole file, read through an 8 KiB buffer.
std::expected<std::string, Failure> read_whole_file(const std::filesystem::path &path);
// The same, refused unless it is UTF-8 text.
std::expected<std::string, Failure> read_utf8_file(const std::filesystem::path &path);

// The lines of a text: a line feed, or a carriage return and line feed, ends
// a line; text after the last line feed is a line when it is not empty.
std::vector<std::string_view> text_lines(std::string_view text);

// postings.tsv as rows: row r holds the ordinals of line r (its first field,
// the key, is not needed). Every further field must be an unsigned 32-bit
// decimal number.
struct PostingsTable {
    std::vector<std::uint64_t> starts{0}; // row r is ordinals[starts[r] .. starts[r + 1])
    std::vector<std::uint32_t> ordinals;
    std::size_t rows() const { return starts.size() - 1; }
    std::span<const std::uint32_t> row(std::size_t r) const {
        return std::span(ordinals).subspan(starts[r], starts[r + 1] - starts[r]);
    }
};
std::expected<PostingsTable, Failure> parse_postings(std::string_view text);

// tracks.tsv without its header line: six fields make a record, five a record
// whose provider comes from its file name, any other count is skipped. The
// ordinal must be an unsigned 32-bit decimal number.
std::expected<std::vector<TrackRecord>, Failure> parse_track_table(std::string_view text);

} // namespace indexer
