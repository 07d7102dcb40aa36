// lyro-indexer's command line as a script drives it: verbs, options, usage,
// the error line and the exit codes.
#include "indexer_run.h"
#include "command_line.h"
#include "key_index.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using indexertest::expectOnlyError;

namespace {

// Written out here on its own, byte for byte, rather than taken from the program.
const std::string kUsage =
    "usage:\n"
    "  lyro-indexer prune-cache --out <index-root>\n"
    "  lyro-indexer rebuild --media-root <dir> [--media-root <dir> ...] --out <index-root>\n"
    "  lyro-indexer build --media-root <dir> [--media-root <dir> ...] --out <index-dir>\n"
    "  lyro-indexer watch --media-root <dir> [--media-root <dir> ...] --out <index-root> [--interval-seconds <n>]\n"
    "  lyro-indexer search --index <index-dir-or-root> --query <text> [--distance <n>]\n"
    "  lyro-indexer bench --media-root <dir>\n";

std::string errorLine(const std::string &quoted) { return "Error: \"" + quoted + "\"\n"; }

class IndexerCommandLine : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    bool dirIsEmpty() const { return fs::is_empty(dir_.path()); }

    lyrotest::TempDir dir_;
};

TEST_F(IndexerCommandLine, UsageForNoVerbOrAnUnknownOne) {
    ASSERT_EQ(kUsage.size(), 453u);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"Build"},
        {"Data"},
        {"CAPABILITIES"},
        {"--out", path("o"), "build"},
        {"--out"},
        {"frob", "--out", path("o")},
        {"build\xff", "--out", path("o")},
        {"\xff\xfe"},
        {""},
    };
    for (const auto &args : cases) expectOnlyError(args, 2, kUsage);
    EXPECT_TRUE(dirIsEmpty());
}

struct MissingOption {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(IndexerCommandLine, MissingOptionFailsWithOneErrorLineAndCreatesNothing) {
    const std::string media = path("media"), out = path("out"), index = path("index");
    const std::vector<MissingOption> cases = {
        {{"build", "--media-root", media, "--out"}, "--out is required"},
        {{"build", "--media-root", media}, "--out is required"},
        {{"build", "--out\xff", out}, "--out is required"},
        {{"build", "--OUT", out}, "--out is required"},
        {{"rebuild", "--media-root", media}, "--out is required"},
        {{"watch", "--media-root", media, "--interval-seconds", "5"}, "--out is required"},
        {{"prune-cache"}, "--out is required"},
        {{"prune-cache", "--out"}, "--out is required"},
        {{"search"}, "--index is required"},
        {{"search", "--query", "abba"}, "--index is required"},
        {{"search", "--index", index}, "--query is required"},
        {{"search", "--index", index, "--distance", "1", "--query"}, "--query is required"},
        {{"bench"}, "--media-root is required"},
        {{"bench", "--out", out, "--media-root"}, "--media-root is required"},
    };
    for (const auto &c : cases) expectOnlyError(c.args, 1, errorLine(c.message));
    EXPECT_TRUE(dirIsEmpty());
}

struct PairWalk {
    std::vector<std::string> args;
    std::string err; // what the verb read shows in its error line
};

// Every adjacent pair is looked at: the first of a single option wins, every
// --media-root is kept in order, and a value is taken even when it looks like
// an option.
TEST_F(IndexerCommandLine, OptionsAreReadByTheOverlappingPairWalk) {
    const std::string missing = "Error: generic error 2: No such file or directory \xC2\xB7 ";
    const std::vector<PairWalk> cases = {
        {{"build", "--out", "a", "--out", "b"}, errorLine("at least one --media-root is required")},
        {{"prune-cache", "--out", path("r1"), "--out", path("r2")}, missing + "\"" + path("r1") + "/current.txt\"\n"},
    };
    for (const auto &c : cases) expectOnlyError(c.args, 1, c.err);

    // rebuild takes every root in order and the first --out; its one sweep
    // fails on the first missing root and still ends with 0.
    auto r = indexertest::runIndexer({"rebuild", "--media-root", path("m1"), "--media-root", path("m2"), "--out",
                                      path("o"), "--out", path("p"), "--interval-seconds", "7"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "FAILED\n");
    EXPECT_EQ(r.err, "lyro-indexer: index sweep failed: No such file or directory: " + path("m1") + "\n");
    EXPECT_TRUE(fs::is_directory(dir_ / "o" / "generations"));
    EXPECT_FALSE(fs::exists(dir_ / "p"));
    fs::remove_all(dir_ / "o");

    // The interval of watch, read by the same walk: unusable values give 300,
    // and 0 gives 1 so that the loop never spins.
    const std::vector<std::pair<std::vector<std::string>, std::uint64_t>> intervals = {
        {{}, 300},
        {{"--interval-seconds", "0"}, 1},
        {{"--interval-seconds", "+5"}, 5},
        {{"--interval-seconds", "-5"}, 300},
        {{"--interval-seconds", "18446744073709551615"}, 18446744073709551615ull},
        {{"--interval-seconds", "18446744073709551616"}, 300},
        {{"--interval-seconds", "4", "--interval-seconds", "9"}, 4},
        {{"--interval-seconds"}, 300},
    };
    for (const auto &[extra, want] : intervals) {
        std::vector<std::string> args = {"lyro-indexer", "watch", "--out", "o"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(indexer::interval_seconds(args), want) << indexertest::describe(args);
    }

    // build resolves its roots in the order given before anything is written:
    // the first missing one is named, and an option name can be a root.
    expectOnlyError({"build", "--media-root", path("m1"), "stray", "--out", path("o"), "--media-root", path("m2")}, 1,
                    missing + "\"" + path("m1") + "\"\n");
    expectOnlyError({"build", "--media-root", "--out", "o"}, 1, missing + "\"--out\"\n");
    EXPECT_TRUE(dirIsEmpty());
}

// search reads its options by the same pair walk: the document's "query"
// and "distance" lines show what it took.
TEST_F(IndexerCommandLine, SearchOptionsAreReadByThePairWalk) {
    const fs::path index = dir_ / "index";
    fs::create_directories(index);
    indexer::KeyIndexBuilder builder(64);
    ASSERT_TRUE(builder.insert("qq"));
    lyrotest::writeFile(index / "keys.fst", builder.finish());
    lyrotest::writeText(index / "postings.tsv", "qq\t0\n");
    lyrotest::writeText(index / "tracks.tsv", "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n");
    const std::string i = index.string();
    struct Case {
        std::vector<std::string> args;
        std::string query;
        std::string distance;
    };
    auto search = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"search", "--index", i, "--query", "q"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<Case> cases = {
        {{"search", "--index", i, "--query", "--distance", "3"}, "distance", "3"},
        {{"search", "--query", "a", "--index", i, "--query", "b"}, "a", "2"},
        {search({}), "q", "2"},
        {search({"--distance", "-1"}), "q", "2"},
        {search({"--distance", "1.5"}), "q", "2"},
        {search({"--distance", "+3"}), "q", "3"},
        {search({"--distance", "two"}), "q", "2"},
        {search({"--distance", "4294967296"}), "q", "2"},
        {search({"--distance", "007"}), "q", "7"},
        {search({"--distance", ""}), "q", "2"},
        {search({"--distance", "+"}), "q", "2"},
        {search({"--distance", "++3"}), "q", "2"},
        {search({"--distance", "-0"}), "q", "2"},
        {search({"--distance", " 3"}), "q", "2"},
        {search({"--distance", "\xEF\xBC\x93"}), "q", "2"}, // a full-width digit three
        {search({"--distance", "5", "--distance", "1"}), "q", "5"},
        {search({"--distance"}), "q", "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(indexertest::describe(c.args));
        auto r = indexertest::runIndexer(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("\n  \"query\": \"" + c.query + "\",\n  \"distance\": " + c.distance + ",\n"),
                  std::string::npos)
            << r.out;
    }
    // The largest distance is taken as it is: its automaton grows past the bound.
    expectOnlyError(search({"--distance", "4294967295"}), 1,
                    errorLine("Levenshtein automaton exceeds size limit of 10000 states"));
}

TEST_F(IndexerCommandLine, ErrorLineEscapesTheMessage) {
    struct Case {
        std::string value;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a\\b\"c\td\x01" "e", R"(a\\b\"c\td\u{1}e)"},
        {"\r\n\x1f\x7f", R"(\r\n\u{1f}\u{7f})"},
        {"\xC2\x85|\xC2\xA0|\xC3\xA9", R"(\u{85}|)" "\xC2\xA0|\xC3\xA9"}, // C1 control escaped, the rest kept
        {"C:\\Songs\\x", R"(C:\\Songs\\x)"},
        {"bad\xff\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"}, // bytes that are not UTF-8 show as U+FFFD
    };
    // The path shows in the error line as a quoted message does.
    for (const auto &c : cases)
        expectOnlyError({"prune-cache", "--out", c.value}, 1,
                        "Error: generic error 2: No such file or directory \xC2\xB7 \"" + c.shown + "/current.txt\"\n");
}

// "data" and "capabilities" go to the data front end whatever follows: it
// answers 0 or 1, never the verbs' usage exit code 2.
TEST_F(IndexerCommandLine, DataFrontEndTakesItsWordsBeforeTheVerbs) {
    expectOnlyError({"data", "build", "--out", path("o")}, 1,
                    R"({"schemaVersion":1,"status":"error","message":)"
                    R"("Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]"})" "\n");
    expectOnlyError({"capabilities", "build"}, 1,
                    R"({"schemaVersion":1,"status":"error","message":"capabilities accepts only --format"})" "\n");
    EXPECT_TRUE(dirIsEmpty());
}

} // namespace
