// Request text into the filename entry. Every reply must be one well-formed
// JSON object; every accepted name must stay inside its folder on every
// platform; the same request re-encoded (compact JSON, GCF when available)
// must get the same reply.
#include "core/json.h"
#include "core/structured.h"
#include "tagmason.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The text is a copy owned by this struct, so replies can still be compared after the entry has
// returned.
struct Reply {
    int calls = 0;
    std::string text;
};

// A filename request yields only a reply, so any output span, or an empty reply, aborts at once.
void keep_reply(const std::uint8_t *reply, std::uint64_t len, const std::uint8_t *output,
                std::uint64_t output_len, void *context) {
    if (len == 0 || output != nullptr || output_len != 0) std::abort();
    auto *r = static_cast<Reply *>(context);
    ++r->calls;
    r->text.assign(reinterpret_cast<const char *>(reply), static_cast<std::size_t>(len));
}

// The views need not end in a null byte, so each is printed with an explicit length.
[[noreturn]] void fail(const char *what, std::string_view request, std::string_view reply) {
    std::fprintf(stderr, "%s\nrequest: %.*s\nreply: %.*s\n", what, static_cast<int>(request.size()),
                 request.data(), static_cast<int>(reply.size()), reply.data());
    std::abort();
}

// The callback writes into the local r through the context pointer, and the count is tested as
// soon as the entry returns. The reply must therefore arrive during the call: zero calls or two
// both fail.
Reply ask(std::string_view request) {
    Reply r;
    tagmason_filename_plan(reinterpret_cast<const std::uint8_t *>(request.data()), request.size(),
                           keep_reply, &r);
    if (r.calls != 1) fail("entry did not answer exactly once", request, r.text);
    return r;
}

// Trailing whitespace is dropped and ASCII letters are raised before comparing, so "com1 " matches
// as COM1. COM0 does not match because the digit must be 1 to 9, and COM10 does not because it has
// five characters.
bool is_reserved_device(std::string base) {
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t' || base.back() == '\n' ||
                             base.back() == '\v' || base.back() == '\f' || base.back() == '\r'))
        base.pop_back();
    for (char &c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

void check_reply(std::string_view request, const std::string &reply) {
    auto parsed = json::parse_object(reply);
    if (!parsed) fail("reply is not a JSON object", request, reply);
    const json::Value *ok = parsed->find("ok");
    // Exactly two members are allowed: "ok" plus either "filename" or "error", so a reply carrying
    // both fails here.
    if (!ok || !ok->is_bool() || parsed->size() != 2) fail("reply shape", request, reply);
    if (!ok->as_bool()) {
        const json::Value *error = parsed->find("error");
        if (!error || !error->is_string() || error->as_string().empty()) fail("error shape", request, reply);
        if (error->as_string() == "Tagmason internal failure") fail("internal failure", request, reply);
        return;
    }
    const json::Value *name_value = parsed->find("filename");
    if (!name_value || !name_value->is_string()) fail("filename shape", request, reply);
    const std::string name(name_value->as_string());
    // The limit of 240 counts bytes, not characters. A name with no dot at all is refused too,
    // which also means the later search for the first dot finds one.
    if (name.empty() || name.size() > 240 || name == "." || name == ".." || name.back() == '.' ||
        name.back() == ' ' || name.find('.') == std::string::npos)
        fail("unsafe name edges", request, reply);
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Plain char may be signed; without this cast UTF-8 bytes from 0x80 up could be negative
        // and fail the test for control characters.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
            fail("unsafe character", request, reply);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. U+0085 is C2 85 and fails, while the
        // no-break space, C2 A0, passes.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            fail("C1 control", request, reply);
    }
    // Only the part before the first dot counts, so "nul.tar.gz" is tested as "nul" and rejected.
    if (is_reserved_device(name.substr(0, name.find('.')))) fail("reserved device name", request, reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view request(reinterpret_cast<const char *>(data), size);
    const Reply first = ask(request);
    check_reply(request, first.text);

    // Text that does not decode has no value to write in another form, so only its first reply is
    // checked.
    auto value = structured::decode_value(request, 524288);
    if (!value) return 0;
    const std::string compact = json::write(*value);
    // A re-encoding can be longer than the request it came from; one that exceeds the limit used
    // for decoding is not compared.
    if (compact.size() <= 524288 && ask(compact).text != first.text)
        fail("compact JSON answered differently", request, compact);
    // Encoding as GCF may be refused for some values, in which case this comparison is skipped.
    if (auto gcf = structured::encode_value(*value, structured::Format::Gcf); gcf && gcf->size() <= 524288) {
        const Reply again = ask(*gcf);
        if (again.text != first.text) fail("GCF answered differently", request, again.text);
    }
    return 0;
}
