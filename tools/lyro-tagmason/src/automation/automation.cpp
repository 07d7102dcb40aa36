/*
 * Runs the data and capabilities commands: a value is decoded from the input or built in place,
 * encoded in the chosen format and written to standard output. run_automation_command looks at the
 * first argument, and run_command does the work and returns the first error as text, which then
 * goes to standard error as a JSON document. The result is encoded in full before its first byte
 * is written, so a decoding or encoding error leaves standard output empty. Nothing is kept
 * between calls.
 */
#include "automation/automation.h"

#include "core/json.h"
#include "core/result.h"
#include "core/structured.h"
#include "core/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <optional>
#include <system_error>
#include <vector>

namespace automation {

namespace {

constexpr std::string_view kUsage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
constexpr std::string_view kFormatRequired = "--format requires json, gcf or auto";
constexpr std::string_view kCapabilitiesOnly = "capabilities accepts only --format";
constexpr std::uint64_t kReadLimit = kMaximumBytes + 1;

using result::Check;

std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Takes the errno value as an argument because later calls may overwrite errno. On Linux, 2 gives
// "No such file or directory (os error 2)".
std::unexpected<std::string> fail_system(int error) {
    return std::unexpected(std::system_category().message(error) + " (os error " +
                           std::to_string(error) + ")");
}

// The match is exact, so "JSON" in capitals is refused like any unknown word.
std::optional<structured::Format> format_named(std::string_view word) {
    if (word == "json") return structured::Format::Json;
    if (word == "gcf") return structured::Format::Gcf;
    if (word == "auto") return structured::Format::Automatic;
    return std::nullopt;
}

// Straight to the descriptor, retrying short writes: a buffered stream could
// report success for bytes that a full disk or a closed pipe later refuses.
Check write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return fail_system(errno);
        }
        // Drops only what was accepted: if 4 of 10 bytes went out, the next turn sends the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads FILE ("-" is standard input) to its end, but never past kReadLimit bytes.
std::expected<std::string, std::string> read_input(const std::string &file) {
    int fd = STDIN_FILENO;
    if (file != "-") {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail_system(errno);
    }
    std::string data;
    std::vector<char> chunk(1 << 16);
    int error = 0;
    while (data.size() < kReadLimit) {
        // The last request shrinks to what the limit leaves. After 1024 full chunks of 65536
        // bytes, 67108864 are in and just 1 more is asked for.
        std::size_t want = std::min<std::uint64_t>(chunk.size(), kReadLimit - data.size());
        ssize_t n = ::read(fd, chunk.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept aside because close can overwrite errno. Leaving the loop instead of returning
            // lets one close serve every way out.
            error = errno;
            break;
        }
        // Only zero bytes mean the end. A pipe may deliver less than was asked for, so a short
        // read just goes round again.
        if (n == 0) break;
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    if (error != 0) return fail_system(error);
    return data;
}

// The command list also names build, watch, search and bench, which are not run here:
// run_automation_command reports them as not handled.
json::Value capabilities_document(std::string_view tool, std::string_view version) {
    json::Object doc;
    doc.append("schemaVersion", 1);
    doc.append("tool", tool);
    doc.append("version", version);
    doc.append("formats", json::Array{"json", "gcf", "auto"});
    doc.append("commands", json::Array{"capabilities", "data encode", "data decode", "data stats",
                                       "build", "watch", "search", "bench"});
    doc.append("maximumBytes", kMaximumBytes);
    doc.append("dataCommandsReadOnly", true);
    doc.append("mediaCommandsReadOnly", true);
    return doc;
}

// Encodes the value both ways only to measure it. The sizes are those of the two encodings, not of
// the input as it was read.
std::expected<json::Value, std::string> stats_document(const json::Value &value) {
    auto as_json = structured::encode_value(value, structured::Format::Json);
    if (!as_json) return std::unexpected(std::move(as_json.error()));
    auto as_gcf = structured::encode_value(value, structured::Format::Gcf);
    if (!as_gcf) return std::unexpected(std::move(as_gcf.error()));
    const std::uint64_t json_bytes = as_json->size();
    const std::uint64_t gcf_bytes = as_gcf->size();
    json::Object doc;
    doc.append("schemaVersion", 1);
    doc.append("jsonBytes", json_bytes);
    doc.append("gcfBytes", gcf_bytes);
    // A tie goes to json: 120 bytes against 120 selects json, and gcf needs 119 or fewer.
    doc.append("selected", gcf_bytes < json_bytes ? "gcf" : "json");
    return doc;
}

// The checks run in a fixed order, since that order decides which message a
// faulty call gets: the subcommand's presence, then --format, then the rest.
Check run_command(std::span<const std::string> args, std::string_view tool, std::string_view version) {
    // Needs at least one argument, which run_automation_command has checked. Since it also lets
    // only two words through, anything but "capabilities" means "data" here.
    const bool capabilities = args.front() == "capabilities";
    std::vector<std::string> rest(args.begin() + 1, args.end());
    std::string subcommand = "capabilities";
    if (!capabilities) {
        if (rest.empty() || !utf8::is_valid(rest.front())) return fail(kUsage);
        subcommand = rest.front();
        rest.erase(rest.begin());
    }

    // Encoding defaults to GCF; decode, stats and capabilities default to JSON.
    structured::Format format =
        subcommand == "encode" ? structured::Format::Gcf : structured::Format::Json;
    // Only the first --format is an option; a second one stays an ordinary argument.
    if (auto flag = std::ranges::find(rest, "--format"); flag != rest.end()) {
        // Stays empty both when --format is the last argument and when its word is unknown, so one
        // message covers both. Once it is set a word does follow, which keeps the erase of two
        // elements in range.
        std::optional<structured::Format> chosen;
        if (flag + 1 != rest.end()) chosen = format_named(*(flag + 1));
        if (!chosen) return fail(kFormatRequired);
        format = *chosen;
        rest.erase(flag, flag + 2);
    }

    json::Value document;
    if (capabilities) {
        if (!rest.empty()) return fail(kCapabilitiesOnly);
        document = capabilities_document(tool, version);
    } else {
        // An unknown subcommand is noticed only now, so "data bogus --format xml" gets the
        // --format message. Exactly one FILE must be left: in "data encode f --format json
        // --format gcf" three arguments remain, and the call is refused.
        const bool known = subcommand == "encode" || subcommand == "decode" || subcommand == "stats";
        if (!known || rest.size() != 1) return fail(kUsage);
        auto input = read_input(rest.front());
        if (!input) return std::unexpected(std::move(input.error()));
        auto value = structured::decode_value(*input, kMaximumBytes);
        if (!value) return std::unexpected(std::move(value.error()));
        if (subcommand == "stats") {
            auto stats = stats_document(*value);
            if (!stats) return std::unexpected(std::move(stats.error()));
            document = std::move(*stats);
        } else {
            document = std::move(*value);
        }
    }

    auto text = structured::encode_value(document, format);
    if (!text) return std::unexpected(std::move(text.error()));
    // Adds a line end only when the encoder has not already written one.
    if (text->empty() || text->back() != '\n') text->push_back('\n');
    return write_all(STDOUT_FILENO, *text);
}

// Writes JSON directly, so a --format choice does not change the form of an error.
void write_error_document(std::string_view message) {
    json::Object doc;
    doc.append("schemaVersion", 1);
    doc.append("status", "error");
    doc.append("message", message);
    std::string line = json::write(doc);
    line.push_back('\n');
    // Nothing is left to report a failing standard error to.
    (void)write_all(STDERR_FILENO, line);
}

} // namespace

CommandOutcome run_automation_command(std::span<const std::string> args, std::string_view tool,
                                      std::string_view version) {
    // The default outcome has handled set to false, and nothing has been read or written at this
    // point.
    if (args.empty() || (args.front() != "data" && args.front() != "capabilities")) return {};
    if (auto done = run_command(args, tool, version); !done) {
        write_error_document(done.error());
        // A failure still counts as handled, so the caller can tell it from a command that belongs
        // elsewhere.
        return {true, 1};
    }
    return {true, 0};
}

} // namespace automation
