// lyro-indexer's data commands as a script runs them: documents, formats,
// byte limits, the error document and the exit codes.
#include "indexer_run.h"
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using indexertest::describe;
using indexertest::expectOnlyError;
using indexertest::kExe;
using indexertest::runIndexer;

namespace {

// Each test runs the indexer as a child process and compares its standard output, standard error
// and exit code with exact text. Inputs come from files in the fixture's temporary folder or from
// standard input, and GCF output is mostly checked by feeding it back through data decode, so no
// GCF layout is pinned here. Expected successes are one-line JSON documents such as this one, and
// failures go through errorDocument. The comparison is byte for byte, so member order and the
// final line feed count.
const std::string kCapabilities =
    R"({"schemaVersion":1,"tool":"lyro-indexer","version":"0.1.0","formats":["json","gcf","auto"],)"
    R"("commands":["capabilities","data encode","data decode","data stats","build","watch","search","bench"],)"
    R"("maximumBytes":67108864,"dataCommandsReadOnly":true,"mediaCommandsReadOnly":true})"
    "\n";

const std::string kUsage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
const std::string kFormatRequired = "--format requires json, gcf or auto";
const std::string kCapabilitiesOnly = "capabilities accepts only --format";

// The message is inserted without JSON escaping, so a caller must pass text that has no quotes,
// backslashes or control characters.
std::string errorDocument(const std::string &message) {
    return R"({"schemaVersion":1,"status":"error","message":")" + message + "\"}\n";
}

class IndexerDataCommands : public ::testing::Test {
protected:
    // Writes the input and returns its path as a command argument. A test needs a different name
    // for each input it still uses, since all of them land in one folder.
    std::string file(const std::string &name, const std::string &content) const {
        lyrotest::writeText(dir_ / name, content);
        return (dir_ / name).string();
    }

    lyrotest::TempDir dir_;
};

TEST_F(IndexerDataCommands, CapabilitiesDocumentKeepsTheTableOrder) {
    // The first element spells out its type because a nested brace list alone gives the loop
    // nothing to deduce the element type from.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"capabilities"}, {"capabilities", "--format", "json"}}) {
        SCOPED_TRACE(describe(args));
        auto r = runIndexer(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, kCapabilities);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(IndexerDataCommands, CapabilitiesAsGcfDecodesBackToTheSameDocument) {
    auto gcf = runIndexer({"capabilities", "--format", "gcf"});
    ASSERT_EQ(gcf.exitCode, 0) << gcf.err;
    EXPECT_TRUE(gcf.out.starts_with("GCF")) << gcf.out;
    EXPECT_TRUE(gcf.out.ends_with("\n"));

    // Neither a file name nor --format says what standard input holds, so decode has to recognise
    // GCF from the content.
    auto back = runIndexer({"data", "decode", "-"}, gcf.out);
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, kCapabilities);

    auto fromFile = runIndexer({"data", "decode", file("caps.gcf", gcf.out)});
    EXPECT_EQ(fromFile.out, kCapabilities);
}

// A command line and the bare message it must give; the loops wrap the message with errorDocument.
struct Failing {
    std::vector<std::string> args;
    std::string message;
};

// The first check that fails names the message: the subcommand's presence,
// then --format, then the capabilities leftovers or the subcommand and count.
TEST_F(IndexerDataCommands, FaultyCallsGetTheMessageOfTheFirstFailingCheck) {
    // A readable, valid document, so a refusal can only come from the arguments.
    const std::string input = file("in.json", "{}");
    // Two rows turn on how --format takes its value. In "--format --format json" the second
    // --format is the value and is refused. In "--format gcf --format json" the first pair is
    // valid, and the second pair is left over as two extra arguments, which gives the usage
    // message.
    const std::vector<Failing> cases = {
        {{"data"}, kUsage},
        {{"data", "encode"}, kUsage},
        {{"data", "encode", input, input}, kUsage},
        {{"data", "frob", input}, kUsage},
        {{"data", "Decode", input}, kUsage},
        {{"data", "frob", "x", "--format", "xml"}, kFormatRequired},
        {{"data", "\xff", "--format", "xml"}, kUsage}, // a subcommand that is not text
        {{"data", "decode", input, "--format"}, kFormatRequired},
        {{"data", "decode", input, "--format", "JSON"}, kFormatRequired},
        {{"data", "decode", "--format", "--format", "json", input}, kFormatRequired},
        {{"data", "decode", input, "--format", "gcf", "--format", "json"}, kUsage},
        {{"capabilities", "--format", "json", "x"}, kCapabilitiesOnly},
        {{"capabilities", "extra"}, kCapabilitiesOnly},
        {{"capabilities", "--format=gcf"}, kCapabilitiesOnly},
        {{"capabilities", "--format"}, kFormatRequired},
        {{"capabilities", "--format", "xml"}, kFormatRequired},
        {{"capabilities", "x", "--format", "xml"}, kFormatRequired},
    };
    for (const auto &c : cases) expectOnlyError(c.args, 1, errorDocument(c.message));
}

TEST_F(IndexerDataCommands, InputFailuresAreReportedInTheErrorDocument) {
    // Positions in the messages can be counted from the inputs. In "caf\xe9" the opening quote is
    // index 0, so the bad byte is index 4. In {"a":} the closing brace is the sixth character,
    // hence column 6, while an empty file stops at column 0. The delta file is recognised as GCF
    // and refused for its kind, not as bad JSON.
    const std::vector<Failing> cases = {
        {{"data", "decode", (dir_ / "missing.json").string()}, "No such file or directory (os error 2)"},
        {{"data", "decode", dir_.path().string()}, "Is a directory (os error 21)"},
        {{"data", "decode", file("latin1.json", "\"caf\xe9\"")}, "invalid utf-8 sequence of 1 bytes from index 4"},
        {{"data", "encode", file("broken.json", "{\"a\":}")}, "expected value at line 1 column 6"},
        {{"data", "stats", file("delta.gcf", "GCF profile=generic delta=1\n")},
         "Expected a complete generic GCF snapshot"},
        {{"data", "decode", file("empty.json", "")}, "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto &c : cases) expectOnlyError(c.args, 1, errorDocument(c.message));
}

TEST_F(IndexerDataCommands, EncodeAndDecodeKeepMemberOrder) {
    const std::string text = "{ \"b\" : 1, \"a\" : [true, null, \"x\\u00e9\"],\n \"c\": {\"z\": 1.5, \"y\": -2} }";
    const std::string compact = R"({"b":1,"a":[true,null,"xé"],"c":{"z":1.5,"y":-2}})" "\n";
    const std::string input = file("song.json", text);

    auto json = runIndexer({"data", "encode", input, "--format", "json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, compact);
    EXPECT_EQ(json.err, "");

    // encode defaults to GCF, decode to JSON, and "-" reads standard input.
    auto gcf = runIndexer({"data", "encode", input});
    ASSERT_EQ(gcf.exitCode, 0) << gcf.err;
    EXPECT_TRUE(gcf.out.starts_with("GCF")) << gcf.out;
    auto back = runIndexer({"data", "decode", "-"}, gcf.out);
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, compact);

    auto piped = runIndexer({"data", "--format", "json", "decode", "-"}, text);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, errorDocument(kUsage)); // the subcommand comes first
    // After the subcommand, the option may stand before the file argument.
    auto stdinJson = runIndexer({"data", "decode", "--format", "json", "-"}, text);
    EXPECT_EQ(stdinJson.exitCode, 0) << stdinJson.err;
    EXPECT_EQ(stdinJson.out, compact);
}

TEST_F(IndexerDataCommands, StatsMeasuresBothEncodings) {
    const std::string input = file("doc.json", R"({"title":"x","tracks":[1,2,3]})");
    auto json = runIndexer({"data", "encode", input, "--format", "json"});
    auto gcf = runIndexer({"data", "encode", input, "--format", "gcf"});
    ASSERT_EQ(json.exitCode, 0);
    ASSERT_EQ(gcf.exitCode, 0);
    // Both outputs end in a line feed; the JSON text itself has none.
    const std::size_t jsonBytes = json.out.size() - 1;
    const std::size_t gcfBytes = gcf.out.size();
    // GCF has to be strictly shorter to be selected; a tie goes to JSON.
    const std::string selected = gcfBytes < jsonBytes ? "gcf" : "json";

    auto stats = runIndexer({"data", "stats", input});
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(stats.out, R"({"schemaVersion":1,"jsonBytes":)" + std::to_string(jsonBytes) + R"(,"gcfBytes":)" +
                             std::to_string(gcfBytes) + R"(,"selected":")" + selected + "\"}\n");

    auto asGcf = runIndexer({"data", "stats", input, "--format", "gcf"});
    EXPECT_EQ(asGcf.exitCode, 0) << asGcf.err;
    // Decoding the GCF report must give the JSON report byte for byte, so --format changes only
    // how the figures are written.
    auto back = runIndexer({"data", "decode", "-"}, asGcf.out);
    EXPECT_EQ(back.out, stats.out);
}

// 1.0 would come back from GCF as the integer 1: GCF output and stats refuse
// it, while the automatic format falls back to JSON.
TEST_F(IndexerDataCommands, ValuesThatGcfCannotCarryExactly) {
    const std::string input = file("float.json", R"({"x":1.0})");
    for (const char *subcommand : {"encode", "stats"})
        expectOnlyError({"data", subcommand, input}, 1, errorDocument("GCF output cannot round-trip exactly"));
    // The refusal depends on the output format, so decode meets it too once GCF is asked for.
    expectOnlyError({"data", "decode", input, "--format", "gcf"}, 1,
                    errorDocument("GCF output cannot round-trip exactly"));

    auto automatic = runIndexer({"data", "encode", input, "--format", "auto"});
    EXPECT_EQ(automatic.exitCode, 0) << automatic.err;
    EXPECT_EQ(automatic.out, "{\"x\":1.0}\n");

    // The number is 2^64 - 1, beyond the signed 64-bit maximum of 9223372036854775807. Only the
    // start of the message is compared, up to the space after the number.
    auto huge = runIndexer({"data", "stats", file("huge.json", R"({"n":18446744073709551615})")});
    EXPECT_EQ(huge.exitCode, 1);
    EXPECT_TRUE(huge.err.starts_with(
        R"({"schemaVersion":1,"status":"error","message":"out_of_range: integer 18446744073709551615 )"))
        << huge.err;
    EXPECT_EQ(huge.out, "");
}

TEST_F(IndexerDataCommands, StatsSelectsJsonWhenBothLengthsAreEqual) {
    // A document whose GCF text is exactly as long as its JSON text.
    const std::string document = R"({"a":"x","b":"y","c":"z","d":"w","e":{"x":"y"}})";
    const std::string input = file("equal.json", document);
    auto gcf = runIndexer({"data", "encode", input});
    ASSERT_EQ(gcf.exitCode, 0) << gcf.err;
    // Guards the premise: both lengths must be 47 bytes, the GCF one with its line feed. If the
    // encoder's output changes length, the test stops here and needs another document, since the
    // check below would no longer be about a tie.
    ASSERT_EQ(gcf.out.size(), document.size()) << gcf.out;

    auto stats = runIndexer({"data", "stats", input});
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    const std::string n = std::to_string(document.size());
    EXPECT_EQ(stats.out, R"({"schemaVersion":1,"jsonBytes":)" + n + R"(,"gcfBytes":)" + n + R"(,"selected":"json"})" "\n");
}

TEST_F(IndexerDataCommands, InputOfExactlyTheLimitPassesAndOneByteMoreIsRefused) {
    // 64 * 1024 * 1024 bytes, the same number the capabilities document gives as maximumBytes.
    constexpr std::size_t kLimit = 67108864;
    // A JSON string whose text, quotes included, is exactly the limit.
    std::string atLimit = "\"" + std::string(kLimit - 2, 'a') + "\"";
    auto passed = runIndexer({"data", "decode", file("limit.json", atLimit)});
    EXPECT_EQ(passed.exitCode, 0) << passed.err;
    // The extra byte is the line feed added to the output, which the input limit does not count.
    EXPECT_EQ(passed.out.size(), kLimit + 1);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two strings of 64 MiB.
    EXPECT_TRUE(passed.out == atLimit + "\n");

    // A trailing space is valid JSON whitespace, so only the size can be the reason for the
    // refusal.
    std::string over = atLimit + " ";
    auto fromFile = runIndexer({"data", "decode", file("over.json", over)});
    EXPECT_EQ(fromFile.exitCode, 1);
    EXPECT_EQ(fromFile.err, errorDocument("Structured input exceeds byte limit"));
    EXPECT_EQ(fromFile.out, "");

    // Standard input is read only up to one byte past the limit, however much follows.
    over.append(4096, ' ');
    auto fromStdin = runIndexer({"data", "decode", "-"}, over);
    EXPECT_EQ(fromStdin.exitCode, 1);
    EXPECT_EQ(fromStdin.err, errorDocument("Structured input exceeds byte limit"));
    EXPECT_EQ(fromStdin.out, "");
}

TEST_F(IndexerDataCommands, AFailedWriteToStandardOutputIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The argument after the script becomes $0, so the program's path needs no quoting inside the
    // script text. exec replaces the shell, which makes the exit code the indexer's own. Only
    // standard output goes to the full device, so the error document can still be captured.
    auto r = lyrotest::runProcess("/bin/sh", {"-c", "exec \"$0\" capabilities >/dev/full", kExe});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, errorDocument("No space left on device (os error 28)"));
}

} // namespace
