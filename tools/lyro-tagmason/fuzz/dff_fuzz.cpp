// DSDIFF bytes in. Parse and describe must never crash or read outside the
// file; when the file is writable, a title edit must keep the sound payload
// byte for byte, keep the form size equal to the length minus 12, and read
// back as an editable file with the new title.
#include "formats/dff.h"
#include "memory_file.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::uint64_t be64(const std::vector<std::uint8_t> &b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzfile::MemoryFile file{std::vector<std::uint8_t>(data, data + size)};
    auto reader = file.caller(false);
    auto form = dff::parse_file(reader);
    if (!form) return 0;
    auto report = dff::describe(*form);
    if (!report || form->read_only) return 0;

    auto writer = file.caller(true);
    const json::Value edit = json::parse(R"({"title":"Fuzz title","album":"Fuzz"})").value();
    auto edited = dff::inspect_or_edit(writer, &edit);
    if (!edited) return 0;
    const json::Value *fields = edited->find("fields");
    if (!fields || !fields->get("title") || *fields->get("title") != json::Value("Fuzz title"))
        fail("edited title did not read back");
    if (be64(file.data, 4) + 12 != file.data.size()) fail("form size not moved with the length");

    auto again = file.caller(false);
    auto after = dff::parse_file(again);
    if (!after || after->read_only) fail("edited file no longer parses as editable");
    const auto &s0 = form->sound, &s1 = after->sound;
    if (s0.size != s1.size ||
        !std::equal(data + s0.payload_offset(), data + s0.payload_offset() + s0.size,
                    file.data.begin() + static_cast<std::ptrdiff_t>(s1.payload_offset())))
        fail("sound payload changed");
    return 0;
}
