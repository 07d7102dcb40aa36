// The data command as a user runs it: arguments, standard streams, exit codes.
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lyrotest::runProcess;

namespace {

const std::string kExe = LYRO_TONEWRIGHT_EXE;

// The message is inserted without escaping, so it must not hold quotes or backslashes. The final
// newline belongs to the document, since the tests compare all of standard error.
std::string errorDoc(const std::string &message) {
    return R"({"message":")" + message + R"(","schemaVersion":1,"status":"error"})" "\n";
}

// Gives each test its own directory, named after the seed and the test, so tests can reuse names
// such as in.json without meeting each other's files.
class DataCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lyro-data-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // GoogleTest also calls this after a failed expectation, so the inputs do not pile up.
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the bytes exactly as given, which the size tests need. The temporary
    // stream closes at the end of its statement, so the content is written out before the path
    // reaches the program.
    std::string file(const std::string &name, const std::string &content) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    fs::path dir_;
};

// Compared byte for byte: keys in alphabetical order, no spaces, one newline at the end.
// ConvertsBetweenJsonAndGcf expects the same facts in GCF form, so a change here needs one there
// too.
const char kCapabilities[] =
    R"({"commands":["capabilities","data encode","data decode","data stats"],"dataCommandsReadOnly":true,)"
    R"("fileMutationPolicy":"Media changes require the existing reviewed, verified publication flow",)"
    R"("formats":["json","gcf","auto"],"maximumBytes":67108864,"schemaVersion":1,"tool":"LyroTonewright",)"
    R"("version":")" LYRO_VERSION R"("})" "\n";

// Without --format the answer must equal the one for an explicit json.
TEST_F(DataCommand, CapabilitiesAsJson) {
    auto r = runProcess(kExe, {"capabilities"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kCapabilities);
    EXPECT_EQ(r.err, "");
    auto j = runProcess(kExe, {"capabilities", "--format", "json"});
    EXPECT_EQ(j.out, kCapabilities);
}

// One run and the error it must give; the message is wrapped by errorDoc before the comparison.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
    int exitCode;
};

// Exit code 2 means the command line was wrong; 1 means it was accepted but the input could not be
// read or parsed.
TEST_F(DataCommand, UsageErrorsInTheirOrder) {
    const std::string usage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
    const std::string format = "--format requires json, gcf or auto";
    const std::string caps = "capabilities accepts only --format";
    // This file exists and holds valid JSON, so the cases that name it can fail only because of
    // their arguments.
    std::string input = file("in.json", "{}");
    const std::vector<UsageCase> cases = {
        {{"capabilities", "extra"}, caps, 2},
        {{"capabilities", "--format=gcf"}, caps, 2},
        {{"capabilities", "--format"}, format, 2},
        {{"capabilities", "--format", "xml"}, format, 2},
        {{"data"}, usage, 2},
        {{"data", "encode"}, usage, 2},
        {{"data", "encode", input, input}, usage, 2},
        {{"data", "convert", input}, usage, 2},
        {{"data", "--format", "json", "encode", input}, usage, 2},
        {{"data", "decode", input, "--format"}, format, 2},
        {{"data", "decode", input, "--format", "JSON"}, format, 2},
        // A bad format is reported before a usage error.
        {{"data", "bogus", "--format", "yaml"}, format, 2},
        // Only the first --format pair is taken; the second stays behind.
        {{"data", "decode", input, "--format", "json", "--format", "json"}, usage, 2},
        {{"data", "decode", input, "--format=json"}, usage, 2},
        {{"data", "decode", (dir_ / "missing.json").string()}, "Cannot read structured input", 1},
        {{"data", "decode", file("empty.json", "")}, "Invalid or oversized JSON/generic GCF input", 1},
        {{"data", "decode", file("bad.json", "{\"a\":}")}, "Invalid or oversized JSON/generic GCF input", 1},
    };
    for (const auto &c : cases) {
        // The joined arguments label each expectation, because the loop goes on after a failure
        // and the line alone would not tell which case it was.
        std::string joined;
        for (const auto &a : c.args) joined += a + " ";
        auto r = runProcess(kExe, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << joined;
        EXPECT_EQ(r.err, errorDoc(c.message)) << joined;
        EXPECT_EQ(r.out, "") << joined;
    }
}

// Anything else goes to the editor's own command line; "--version" makes it
// answer and leave instead of opening the window.
TEST_F(DataCommand, NotTheDataCommand) {
    // The command word must match exactly: a capital letter or an added character is enough to
    // send it to the editor.
    for (std::vector<std::string> args : {std::vector<std::string>{"Data", "decode", "-", "--version"},
                                          std::vector<std::string>{"capabilities2", "--version"}}) {
        auto r = runProcess(kExe, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Lyro Tonewright " LYRO_VERSION "\n");
        // Other text on standard error is allowed here; only the data command's error document
        // must be absent.
        EXPECT_EQ(r.err.find("schemaVersion"), std::string::npos) << r.err;
    }
}

TEST_F(DataCommand, DecodesJsonFromFileAndStandardInput) {
    const std::string text = "{ \"b\": [1, -2, 1.5e300, true, null],\n \"a\": \"x\\u00e9\" }";
    const std::string compact = "{\"b\":[1,-2,1.5e300,true,null],\"a\":\"x\xc3\xa9\"}\n";
    auto r = runProcess(kExe, {"data", "decode", file("in.json", text)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, compact);
    auto s = runProcess(kExe, {"data", "decode", "-", "--format", "json"}, text);
    EXPECT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.out, compact);
    // With the json format, encode gives the same compact JSON as decode, and the option may stand
    // before the file.
    auto e = runProcess(kExe, {"data", "encode", "--format", "json", "-"}, text);
    EXPECT_EQ(e.out, compact);
}

// Must stay above kTableGcf, which is built from it: strings at namespace scope in one file are
// initialised in the order they are defined.
const std::string kGcfHeader = "GCF profile=generic\n";
const std::string kTableJson = R"({"rows":[{"artist":"A","title":"x"},{"artist":"A","title":"y"},)"
                               R"({"artist":"A","title":"z"},{"artist":"A","title":"w"}]})";
// The artist is the same in all four rows, so it moves into the header as artist=A and each row
// holds only its title. This takes 56 bytes against 118 for the JSON.
const std::string kTableGcf = kGcfHeader + "## rows [4]{artist=A,title}\nx\ny\nz\nw\n";

TEST_F(DataCommand, ConvertsBetweenJsonAndGcf) {
    struct Case {
        std::vector<std::string> args;
        std::string input; // standard input when the file is "-"
        std::string out;
    };
    const std::string in = file("table.json", kTableJson);
    // Taken from the strings themselves, so jsonBytes does not count the newline that decode adds,
    // while gcfBytes includes the one that is part of the GCF text.
    const std::string gcfBytes = std::to_string(kTableGcf.size());
    const std::string jsonBytes = std::to_string(kTableJson.size());
    // With auto, the table becomes GCF, but {"a":1} stays JSON because the GCF header alone is
    // longer. {"a":1.0} also stays JSON instead of failing, although it has no exact GCF form. In
    // the tie, the JSON side is 14 strings of 4 bytes, 13 commas and 2 brackets: 71.
    const std::vector<Case> cases = {
        // GCF text ends with its own newline: none is added.
        {{"data", "encode", in}, "", kTableGcf},
        {{"data", "encode", "-", "--format", "auto"}, kTableJson, kTableGcf},
        {{"data", "decode", "-"}, kTableGcf, kTableJson + "\n"},
        {{"data", "decode", "--format", "gcf", "-"}, kTableGcf, kTableGcf},
        {{"data", "encode", "-", "--format", "auto"}, R"({"a":1})", "{\"a\":1}\n"},
        {{"data", "encode", "-", "--format", "auto"}, R"({"a":1.0})", "{\"a\":1.0}\n"},
        {{"data", "stats", in}, "",
         "{\"gcfBytes\":" + gcfBytes + ",\"jsonBytes\":" + jsonBytes + R"(,"schemaVersion":1,"selected":"gcf"})" "\n"},
        {{"data", "stats", in, "--format", "gcf"}, "",
         kGcfHeader + "gcfBytes=" + gcfBytes + "\njsonBytes=" + jsonBytes + "\nschemaVersion=1\nselected=gcf\n"},
        // Equal lengths select JSON.
        {{"data", "stats", "-"}, R"(["ab","ab","ab","ab","ab","ab","ab","ab","ab","ab","ab","ab","ab","ab"])",
         R"({"gcfBytes":71,"jsonBytes":71,"schemaVersion":1,"selected":"json"})" "\n"},
        {{"capabilities", "--format", "gcf"}, "",
         kGcfHeader + "commands[4]: capabilities,data encode,data decode,data stats\ndataCommandsReadOnly=true\n"
                      "fileMutationPolicy=\"Media changes require the existing reviewed, verified publication flow\"\n"
                      "formats[3]: json,gcf,auto\nmaximumBytes=67108864\nschemaVersion=1\ntool=LyroTonewright\n"
                      "version=" LYRO_VERSION "\n"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args) joined += a + " ";
        auto r = runProcess(kExe, c.args, c.input);
        EXPECT_EQ(r.exitCode, 0) << joined << r.err;
        EXPECT_EQ(r.out, c.out) << joined;
        EXPECT_EQ(r.err, "") << joined;
    }
}

TEST_F(DataCommand, RefusesWhatHasNoExactGcfForm) {
    // The same value that auto passes through as JSON; here encode and stats run without --format
    // and must refuse it, each with its own message.
    const std::string inexact = file("float.json", R"({"a":1.0})");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // 9223372036854775808 is one more than a signed 64-bit integer can hold. The first GCF input
    // declares three values but gives two, and the second has an extra session field in its
    // header.
    const std::vector<Case> cases = {
        {{"data", "encode", inexact}, "", "Invalid or oversized JSON/generic GCF input"},
        {{"data", "stats", inexact}, "", "Input cannot round-trip as GCF"},
        {{"data", "encode", "-"}, R"({"n":9223372036854775808})", "Invalid or oversized JSON/generic GCF input"},
        {{"data", "decode", "-"}, kGcfHeader + "x[3]: 1,2\n", "Invalid or oversized JSON/generic GCF input"},
        {{"data", "decode", "-"}, "GCF profile=generic session=1\n", "Invalid or oversized JSON/generic GCF input"},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args) joined += a + " ";
        auto r = runProcess(kExe, c.args, c.input);
        EXPECT_EQ(r.exitCode, 1) << joined;
        // A refused conversion must leave standard output empty, so a reader of the pipe never
        // receives part of a result.
        EXPECT_EQ(r.out, "") << joined;
        EXPECT_EQ(r.err, errorDoc(c.message)) << joined;
    }
}

TEST_F(DataCommand, InputSizeLimit) {
    // 64 MiB, the same number that capabilities reports as maximumBytes.
    const std::size_t limit = 67108864;
    // A JSON string of exactly the limit converts; one byte more is refused.
    std::string big(limit, 'a');
    // The quotes replace the first and last letters instead of being added, so the text becomes a
    // valid JSON string and its length stays exactly at the limit.
    big.front() = '"';
    big.back() = '"';
    auto ok = runProcess(kExe, {"data", "decode", file("limit.json", big)});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The extra byte is the newline added after JSON output.
    EXPECT_EQ(ok.out.size(), limit + 1);
    // A leading space is legal in JSON, so the text is still valid and only its length, now
    // 67108865, can be the reason for the refusal.
    big.insert(big.begin(), ' ');
    auto over = runProcess(kExe, {"data", "decode", file("over.json", big)});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_EQ(over.err, errorDoc("Invalid or oversized JSON/generic GCF input"));
}

TEST_F(DataCommand, RefusedStandardOutputIsAFailure) {
    const std::string in = file("in.json", kTableJson);
    // Both a conversion and the capabilities answer are tried, since each must notice that its
    // output was lost. Only standard output is redirected, so the error document can still be
    // read.
    for (std::vector<std::string> args : {std::vector<std::string>{"data", "decode", in},
                                          std::vector<std::string>{"capabilities"}}) {
        // Every write to /dev/full fails with "no space".
        auto r = runProcess(kExe, args, {}, "/dev/full");
        EXPECT_EQ(r.exitCode, 1) << args.front();
        EXPECT_EQ(r.err, errorDoc("Cannot write stdout")) << args.front();
    }
}

} // namespace
