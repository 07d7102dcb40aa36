// DSF bytes in. Parse and describe must never crash or read outside the file;
// when the file is writable, a title edit must land where the pointer says,
// keep every sample byte, and read back with the new title.
#include "formats/dsf.h"
#include "memory_file.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzfile::MemoryFile file{std::vector<std::uint8_t>(data, data + size)};
    auto reader = file.caller(false);
    auto form = dsf::parse_file(reader);
    if (!form) return 0;
    auto report = dsf::describe(*form);
    if (!report || form->read_only) return 0;

    auto writer = file.caller(true);
    const json::Value edit = json::parse(R"({"title":"Fuzz title"})").value();
    auto edited = dsf::inspect_or_edit(writer, &edit);
    if (!edited) return 0;
    const json::Value *title = edited->find("fields") ? edited->find("fields")->get("title") : nullptr;
    if (!title || *title != json::Value("Fuzz title")) fail("edited title did not read back");
    const std::size_t data_end = static_cast<std::size_t>(form->metadata_offset);
    if (file.data.size() < data_end || !std::equal(data + 28, data + data_end, file.data.begin() + 28))
        fail("an edit changed bytes before the tag");
    return 0;
}
