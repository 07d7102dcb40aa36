// The committed media corpus is what the fuzz replay runs in every build, so
// it must keep at least one well-formed file of every container the adapter
// dispatches to; a container without one is checked only by unit tests.
#include "adapter_call.h"
#include "core/json.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(MediaCorpus, ReplayDescribesEveryContainerTheAdapterClaims) {
    const std::filesystem::path corpus = std::filesystem::path(TAGMASON_FUZZ_CORPUS) / "media";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;

    std::map<std::string, std::string> seen; // format -> first file that described as it
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        lyrotest::MemoryStream m(readAll(entry.path()));
        const auto r = lyrotest::callAdapter(m);
        ASSERT_EQ(r.calls, 1) << entry.path();
        auto reply = json::parse(r.reply);
        ASSERT_TRUE(reply) << entry.path();
        if (!reply->is_object()) continue;
        const json::Value *format = reply->as_object().find("format");
        if (!format || !format->is_string()) continue; // a refusal: fine for a fuzz input
        seen.emplace(std::string(format->as_string()), entry.path().filename().string());
    }

    // The twelve kinds of the tag reader, then the five containers sniffed by signature.
    const std::vector<std::string> claimed = {"Aac",  "Aiff", "Ape", "Flac", "Mp4", "Mpc", "Mpeg", "Opus", "Speex",
                                              "Vorbis", "Wav", "WavPack", "Asf", "Caf", "Dsf", "Dff", "Tak"};
    std::string missing;
    for (const auto &name : claimed)
        if (!seen.contains(name)) missing += " " + name;
    EXPECT_TRUE(missing.empty()) << "no corpus file describes as:" << missing;
    EXPECT_EQ(seen.size(), claimed.size()) << "a format outside the claimed set was described";
}
