// The caller-supplied stream: every byte Tagmason reads or writes of a media
// file goes through the caller's callback. No buffering, no state of our own.
#pragma once

#include "tagmason.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace stream {

enum class Op : std::uint32_t {
    Read = CALLER_STREAM_READ,
    Write = CALLER_STREAM_WRITE,
    Seek = CALLER_STREAM_SEEK,
    Length = CALLER_STREAM_LENGTH,
    SetLength = CALLER_STREAM_SET_LENGTH,
    Flush = CALLER_STREAM_FLUSH,
};

// Seek origins as the callback numbers them (not the C library's order).
enum class Whence : std::uint64_t { Start = 0, End = 1, Current = 2 };

struct CallerStream {
    CallerStreamCallback callback;
    void *user_data;
    bool writable; // true exactly when the entry was given an edit span
};

struct StreamError {
    // HostFailure: the caller's callback answered with a failure (refused or
    // cancelled). Callers that pass the host's answer on branch on it.
    enum class Kind { EndOfStream, WriteZero, InvalidData, HostFailure, Other };
    Kind kind;
    std::string message;
};

template <typename T>
using StreamResult = std::expected<T, StreamError>;

inline constexpr const char *kFailedOrCancelled = "Caller stream operation failed or was cancelled";
inline constexpr const char *kInvalidReadCount = "Invalid read count";
inline constexpr const char *kInvalidWriteCount = "Invalid write count";
inline constexpr const char *kReadOnly = "Read-only stream";
inline constexpr const char *kTooLarge = "number too large to fit in target type";
inline constexpr const char *kFillBuffer = "failed to fill whole buffer";
inline constexpr const char *kWriteWhole = "failed to write whole buffer";
inline constexpr const char *kNotUtf8 = "stream did not contain valid UTF-8";

StreamResult<std::uint64_t> read(CallerStream &s, std::uint8_t *buffer, std::uint64_t length);
StreamResult<void> read_exact(CallerStream &s, std::uint8_t *buffer, std::uint64_t length);
// One byte, or nothing at the end of the stream.
StreamResult<std::optional<std::uint8_t>> read_byte(CallerStream &s);
// Reads until the stream ends, appending at most `cap` bytes: a stream with
// more left fails with "Stream exceeds the read limit of <cap> bytes" after
// reading one byte past the cap. On a failure `out` keeps what was read
// before the failing call.
StreamResult<std::uint64_t> read_to_end(CallerStream &s, std::vector<std::uint8_t> &out, std::uint64_t cap);
// As read_to_end; the appended bytes must be UTF-8, else the text is left as
// it was.
StreamResult<std::uint64_t> read_to_string(CallerStream &s, std::string &out, std::uint64_t cap);
StreamResult<void> write_all(CallerStream &s, const std::uint8_t *bytes, std::uint64_t length);
StreamResult<std::uint64_t> seek(CallerStream &s, Whence whence, std::int64_t offset);
// Absolute seek from the start with an unsigned target.
StreamResult<std::uint64_t> seek_to(CallerStream &s, std::uint64_t offset);
StreamResult<std::uint64_t> position(CallerStream &s);
StreamResult<void> rewind(CallerStream &s);
StreamResult<std::uint64_t> length(CallerStream &s);
StreamResult<std::uint64_t> length_by_seeking(CallerStream &s);
StreamResult<void> set_length(CallerStream &s, std::uint64_t new_length);
StreamResult<void> flush(CallerStream &s);

// Small reads at ascending, nearby offsets served from one buffered block of
// the stream: a walk over many small headers costs one seek and one read per
// block instead of a seek and a read per header. The block grows while the
// walk keeps reading just past it and shrinks again after a long jump, so
// headers far apart cost little more than themselves. Reads longer than the
// largest block go straight to the stream. Valid while nothing writes the
// stream.
class BlockReader {
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr std::size_t kFirstBlockBytes = 256;

    // `length`: where the stream ends; no block reaches past it.
    BlockReader(CallerStream &s, std::uint64_t length) : s_(s), length_(length) {}

    StreamResult<void> read_at(std::uint64_t offset, std::uint8_t *out, std::uint64_t n);
    CallerStream &stream() { return s_; }

private:
    CallerStream &s_;
    std::uint64_t length_;
    std::vector<std::uint8_t> block_;
    std::uint64_t start_ = 0;
};

// The view of the stream that the audio tag reader and writer gets: it
// forwards everything, except that flush never reaches the callback.
struct MediaStream {
    CallerStream &inner;
};

inline StreamResult<std::uint64_t> media_read(MediaStream &m, std::uint8_t *b, std::uint64_t n) { return read(m.inner, b, n); }
inline StreamResult<void> media_write_all(MediaStream &m, const std::uint8_t *b, std::uint64_t n) { return write_all(m.inner, b, n); }
inline StreamResult<std::uint64_t> media_seek(MediaStream &m, Whence w, std::int64_t o) { return seek(m.inner, w, o); }
inline StreamResult<std::uint64_t> media_position(MediaStream &m) { return position(m.inner); }
inline StreamResult<void> media_rewind(MediaStream &m) { return rewind(m.inner); }
inline StreamResult<std::uint64_t> media_length(MediaStream &m) { return length(m.inner); }
inline StreamResult<std::uint64_t> media_length_by_seeking(MediaStream &m) { return length_by_seeking(m.inner); }
inline StreamResult<void> media_set_length(MediaStream &m, std::uint64_t n) { return set_length(m.inner, n); }
inline StreamResult<void> media_flush(MediaStream &) { return {}; }

} // namespace stream
