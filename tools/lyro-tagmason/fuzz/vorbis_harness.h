// FLAC and Ogg bytes through the media adapter: the FLAC block walk, the Ogg
// page reader and the comment list must never crash or read outside the
// file. Round trip: when a file describes, sending the report's fields and
// writable custom values back as a plan must be accepted or refused cleanly,
// and an accepted edit must describe again to the same fields and custom
// records.
// Shared by the plain target and the one that fixes checksums first.
#pragma once

#include "core/json.h"
#include "memory_file.h"
#include "tagmason.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void receive(const std::uint8_t *r, std::uint64_t n, const std::uint8_t *, std::uint64_t, void *ctx) {
    static_cast<std::string *>(ctx)->assign(reinterpret_cast<const char *>(r), n);
}

json::Object run(fuzzfile::MemoryFile &f, const std::string *edit) {
    std::string reply;
    f.pos = 0;
    tagmason_media_adapter(&fuzzfile::MemoryFile::callback, &f,
                           edit ? reinterpret_cast<const std::uint8_t *>(edit->data()) : nullptr,
                           edit ? edit->size() : 0, &receive, &reply);
    auto v = json::parse_object(reply);
    if (!v) {
        std::fprintf(stderr, "%s\n", reply.c_str());
        fail("reply is not an object");
    }
    return v->find("ok") ? *v : json::Object();
}

} // namespace

inline int vorbis_one_input(const std::uint8_t *data, std::size_t size) {
    fuzzfile::MemoryFile file{std::vector<std::uint8_t>(data, data + size)};
    const json::Object first = run(file, nullptr);
    if (first.empty() || !first.find("tagType") || first.find("tagType")->as_string() != "VorbisComments") return 0;

    json::Object plan = first.find("fields")->as_object();
    json::Object custom;
    for (const json::Value &record : first.find("custom")->as_array())
        if (!record.get("readOnly")->as_bool()) custom.append(record.get("key")->as_string(), *record.get("values"));
    plan.append("__custom", std::move(custom));
    const std::string edit = json::write(json::Value(std::move(plan)));
    const json::Object edited = run(file, &edit);
    if (edited.empty()) return 0;
    const json::Object again = run(file, nullptr);
    if (again.empty()) fail("edited file no longer describes");
    if (!(*again.find("fields") == *first.find("fields"))) fail("fields changed by a round trip");
    if (!(*again.find("custom") == *first.find("custom"))) fail("custom records changed by a round trip");
    return 0;
}
