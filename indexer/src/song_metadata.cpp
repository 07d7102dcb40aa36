/*
 * Finds the karaoke provider recorded inside a song file. A leading ID3v2 tag is read and parsed
 * here; for some other containers the open descriptor is lent to Tagmason's media adapter, which
 * reads through one callback and delivers a JSON report through another. Both routes end in a
 * ProviderTagAnswer, where no answer leaves the file name in charge and an answer without a code
 * clears the provider.
 */
#include "song_metadata.h"

#include "automation/providers.h"
#include "core/utf8.h"
#include "id3/lib.h"
#include "names/filename.h"
#include "tagmason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace indexer {

namespace {

constexpr std::string_view kProviderKey = "KARAOKE_PROVIDER";
constexpr std::string_view kMp4ProviderKey = "----:com.apple.iTunes:KARAOKE_PROVIDER";
// One read never asks for more than the kernel hands back in one call anyway.
constexpr std::uint64_t kMaxReadBytes = 0x7ffff000;

// Owns one descriptor, so that every way out of the reader closes it.
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit an unrelated
    // file that had since been given the number.
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads exactly `size` bytes unless the file ends or fails first.
bool read_exactly(int fd, std::uint8_t *out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early, which counts as failure here; bytes already stored in
        // `out` stay there.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ProviderTagAnswer read_id3_answer(int fd, const std::array<std::uint8_t, lib::kHeaderBytes> &head) {
    auto size = lib::parse_id3v2_header(head);
    if (!size || !*size || **size == 0) return ProviderTagAnswer::none();
    lib::Bytes tag(static_cast<std::size_t>(**size));
    std::copy(head.begin(), head.end(), tag.begin());
    // The size covers the whole tag, header included. The header bytes were consumed by the
    // caller, so they are copied to the front and only the remainder is read from the current
    // position.
    if (!read_exactly(fd, tag.data() + head.size(), tag.size() - head.size())) return ProviderTagAnswer::none();
    auto parsed = lib::parse_id3v2_tag(tag);
    // A tag without a provider frame gives no answer. Once one is present the result counts as an
    // answer, even when no code can be taken from it.
    if (!parsed || !providers::has_provider_tag(parsed->frames)) return ProviderTagAnswer::none();
    return ProviderTagAnswer::of(providers::provider_from_tags(parsed->frames));
}

// The containers the media adapter describes for us.
bool adapter_reads(const std::filesystem::path &path) {
    std::string extension = path.extension().string();
    if (extension.empty()) return false;
    // Drops the leading dot, so "Song.MP4" is compared as "mp4". A name ending in a bare dot
    // leaves an empty text, which matches no kind.
    extension.erase(0, 1);
    if (!utf8::is_valid(extension)) return false;
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::string_view kKinds[] = {"m4a", "mp4", "wav", "ogg", "flac"};
    return std::find(std::begin(kKinds), std::end(kKinds), extension) != std::end(kKinds);
}

// The one place that hands a file to Tagmason's media adapter (describe only).
std::optional<json::Value> describe_with_media_adapter(int fd) {
    std::optional<json::Value> reply;
    // Both context pointers refer to locals of this function, so the callbacks may use them only
    // until this call returns. Without a usable reply the optional stays empty.
    tagmason_media_adapter(file_stream_callback, &fd, nullptr, 0, metadata_result_callback, &reply);
    return reply;
}

// The report's name style decides how strict the match is: id3 and caf need the exact key, mp4
// also takes the long form, and other or absent styles ignore ASCII case.
bool key_matches_style(std::string_view key, std::optional<std::string_view> style) {
    if (style && (*style == "id3" || *style == "caf")) return key == kProviderKey;
    if (style && *style == "mp4") return key == kProviderKey || key == kMp4ProviderKey;
    return utf8::equals_ignoring_ascii_case(key, kProviderKey);
}

} // namespace

ProviderTagAnswer provider_answer_from_report(const json::Value &report) {
    const json::Object *top = report.if_object();
    if (!top) return ProviderTagAnswer::none();
    const json::Value *ok = top->find("ok");
    if (!ok || !ok->is_bool() || !ok->as_bool()) return ProviderTagAnswer::none();
    const json::Value *custom = top->find("custom");
    if (!custom || !custom->is_array()) return ProviderTagAnswer::none();
    const json::Value *style_value = top->find("customNameStyle");
    const std::optional<std::string_view> style = style_value ? style_value->if_string() : std::nullopt;

    bool found = false;
    std::optional<std::string> candidate;
    for (const json::Value &item : custom->as_array()) {
        const json::Object *object = item.if_object();
        const json::Value *key = object ? object->find("key") : nullptr;
        const std::string_view key_text = key && key->is_string() ? std::string_view(key->as_string()) : "";
        if (!key_matches_style(key_text, style)) continue;
        // A second matching field makes the tag ambiguous, so the provider is cleared even if both
        // fields hold the same code.
        if (found) return ProviderTagAnswer::of(std::nullopt);
        found = true;
        const json::Value *values = object ? object->find("values") : nullptr;
        if (!values || !values->is_array()) return ProviderTagAnswer::none();
        const json::Array &list = values->as_array();
        // The number of values matters: a missing or non-array list is no answer, while an empty
        // list or one with several values clears the provider. A single value that is not a string
        // also clears it, because `candidate` stays empty.
        if (list.size() != 1) return ProviderTagAnswer::of(std::nullopt);
        if (list.front().is_string()) candidate = filename::normalize_provider_code(list.front().as_string());
    }
    if (!found) return ProviderTagAnswer::none();
    return ProviderTagAnswer::of(std::move(candidate));
}

ProviderTagAnswer read_song_metadata(const std::filesystem::path &path) {
    OpenFile file(path);
    if (file.fd() < 0) return ProviderTagAnswer::none();
    std::array<std::uint8_t, lib::kHeaderBytes> head{};
    if (!read_exactly(file.fd(), head.data(), head.size())) return ProviderTagAnswer::none();
    // A leading ID3 tag settles the matter: if it holds no provider, the adapter is not tried,
    // whatever the extension.
    if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') return read_id3_answer(file.fd(), head);

    if (!adapter_reads(path)) return ProviderTagAnswer::none();
    // The header check moved the file position, so the adapter's stream must be put back to the
    // start first.
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) return ProviderTagAnswer::none();
    auto reply = describe_with_media_adapter(file.fd());
    if (!reply) return ProviderTagAnswer::none();
    return provider_answer_from_report(*reply);
}

std::int64_t file_stream_callback(void *user, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                  std::uint64_t length_or_whence) {
    if (!user) return -1;
    const int fd = *static_cast<int *>(user);
    switch (op) {
    case 0: {
        // The length is bounded before it is narrowed to size_t. A null buffer is accepted only
        // for a read of zero bytes.
        if (length_or_whence > kMaxReadBytes || (!buffer && length_or_whence > 0)) return -1;
        ssize_t n = 0;
        do n = ::read(fd, buffer, static_cast<std::size_t>(length_or_whence));
        while (n < 0 && errno == EINTR);
        // A short count is passed on as it is, and 0 means end of file; unlike read_exactly, this
        // does not loop to fill the buffer.
        return n < 0 ? -1 : static_cast<std::int64_t>(n);
    }
    case 2: {
        int whence = 0;
        // These numbers are not the POSIX ones: here 1 is the end and 2 the current position, so
        // they must be mapped and not passed through. A negative offset is refused up front only
        // from the start, since the other two may step backwards.
        switch (length_or_whence) {
        case 0:
            if (offset < 0) return -1;
            whence = SEEK_SET;
            break;
        case 1: whence = SEEK_END; break;
        case 2: whence = SEEK_CUR; break;
        default: return -1;
        }
        const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
        return at < 0 ? -1 : static_cast<std::int64_t>(at);
    }
    case 3: {
        // The length comes from fstat, so asking for it leaves the read position alone.
        struct stat st{};
        if (::fstat(fd, &st) != 0) return -1;
        return static_cast<std::int64_t>(st.st_size);
    }
    default: return -1;
    }
}

void metadata_result_callback(const std::uint8_t *json, std::uint64_t json_length, const std::uint8_t *,
                              std::uint64_t, void *context) {
    if (!context) return;
    auto &slot = *static_cast<std::optional<json::Value> *>(context);
    try {
        // A null reply clears the slot too, so no value from an earlier call survives.
        if (!json) {
            slot.reset();
            return;
        }
        auto parsed = json::parse(std::string_view(reinterpret_cast<const char *>(json), static_cast<std::size_t>(json_length)));
        if (parsed)
            slot = std::move(*parsed);
        else
            slot.reset();
    } catch (...) {
        slot.reset(); // nothing may escape into the tag library
    }
}

} // namespace indexer
