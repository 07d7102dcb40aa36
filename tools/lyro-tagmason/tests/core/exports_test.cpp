// Every entry the public header declares is exported by the shared library.
// The list comes from the header text itself, so a new declaration is checked
// the day it is written.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readHeader() {
    std::ifstream in(TAGMASON_PUBLIC_HEADER, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with comments and preprocessor lines blanked, so only declarations remain.
std::string declarationsOnly(const std::string &header) {
    std::string out;
    bool lineStart = true;
    for (std::size_t i = 0; i < header.size();) {
        if (header.compare(i, 2, "/*") == 0) {
            std::size_t end = header.find("*/", i + 2);
            i = end == std::string::npos ? header.size() : end + 2;
            out += ' ';
        } else if (header.compare(i, 2, "//") == 0 || (lineStart && header[i] == '#')) {
            while (i < header.size() && header[i] != '\n') {
                // A preprocessor line may continue after a backslash.
                if (header[i] == '\\' && i + 1 < header.size() && header[i + 1] == '\n') ++i;
                ++i;
            }
        } else {
            const char c = header[i++];
            out += c;
            if (c == '\n') lineStart = true;
            else if (!std::isspace(static_cast<unsigned char>(c))) lineStart = false;
        }
    }
    return out;
}

// The name before the first '(' of each declaration that starts with TAGMASON_API.
std::vector<std::string> declaredEntries(const std::string &declarations) {
    const std::string marker = "TAGMASON_API";
    std::vector<std::string> names;
    for (std::size_t at = declarations.find(marker); at != std::string::npos;
         at = declarations.find(marker, at + marker.size())) {
        const std::size_t paren = declarations.find('(', at);
        if (paren == std::string::npos || declarations.find(';', at) < paren) {
            ADD_FAILURE() << "TAGMASON_API without a function declaration at offset " << at;
            continue;
        }
        std::size_t end = paren;
        while (end > at && std::isspace(static_cast<unsigned char>(declarations[end - 1]))) --end;
        std::size_t begin = end;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(declarations[begin - 1])) ||
                              declarations[begin - 1] == '_'))
            --begin;
        names.push_back(declarations.substr(begin, end - begin));
    }
    return names;
}

TEST(PublicHeader, EveryDeclaredEntryIsExported) {
    const std::string header = readHeader();
    ASSERT_FALSE(header.empty()) << "cannot read " << TAGMASON_PUBLIC_HEADER;
    const std::vector<std::string> names = declaredEntries(declarationsOnly(header));
    // The header declares the converter and the JSON entries; finding none means the scan is broken.
    ASSERT_GE(names.size(), 2u);

    void *lib = dlopen(TAGMASON_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const auto &name : names) {
        EXPECT_EQ(name.rfind("tagmason_", 0), 0u) << "entry outside the tagmason_ prefix: " << name;
        dlerror();
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name << " is declared in tagmason.h but not exported";
    }
    dlclose(lib);
}

TEST(PublicHeader, ScanSeesDeclarationsOnly) {
    const std::string text = "#define TAGMASON_API __attribute__((visibility(\"default\")))\n"
                             "/* TAGMASON_API void tagmason_in_comment(void); */\n"
                             "TAGMASON_API int64_t tagmason_one(const uint8_t *a,\n    uint64_t n);\n"
                             "TAGMASON_API void\ntagmason_two (void);\n";
    EXPECT_EQ(declaredEntries(declarationsOnly(text)), (std::vector<std::string>{"tagmason_one", "tagmason_two"}));
}

} // namespace
