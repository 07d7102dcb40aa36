// The one thing the build reads from inside a song file: its karaoke-provider
// tag. Never fails: anything unreadable is simply no answer.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace indexer {

struct ProviderTagAnswer {
    bool answered = false;           // false: the file gives no verdict, the file name decides
    std::optional<std::string> code; // with an answer: the code, or none to clear the provider

    static ProviderTagAnswer none() { return {}; }
    static ProviderTagAnswer of(std::optional<std::string> code) { return {true, std::move(code)}; }
    friend bool operator==(const ProviderTagAnswer &, const ProviderTagAnswer &) = default;
};

ProviderTagAnswer read_song_metadata(const std::filesystem::path &path);

// The answer carried by a media adapter's description of a file.
ProviderTagAnswer provider_answer_from_report(const json::Value &report);

// The caller stream over an open file descriptor (`user` points at the int):
// 0 read, 2 seek (whence 0 start, 1 end, 2 current), 3 length; the rest is
// refused. Negative on failure.
std::int64_t file_stream_callback(void *user, std::uint32_t op, std::int64_t offset, std::uint8_t *buffer,
                                  std::uint64_t length_or_whence);

// The reply callback: a reply that parses replaces the context's value, one
// that does not clears it. `context` points at a std::optional<json::Value>.
void metadata_result_callback(const std::uint8_t *json, std::uint64_t json_length, const std::uint8_t *output,
                              std::uint64_t output_length, void *context);

} // namespace indexer
