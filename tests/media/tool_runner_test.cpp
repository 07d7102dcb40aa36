// The bounded runner: every way a child can end, judged through its row.
#include "media/tool_runner.h"

#include "fake_tools.h"
#include "wait_until.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace mediatest;
using tonewright::runInspectionTool;
using tonewright::toolRunRow;

namespace {

const QString kBounds = QStringLiteral("Inspection exceeded its time or diagnostic bounds.");

struct RunCase {
    const char *name;
    std::string script;
    int timeoutMs;
    const char *status;
    QString error;         // empty: a normal exit
    qsizetype minOutput;   // bytes of standard output kept at least
    qsizetype exactOutput; // -1: not checked
    QByteArray exactError; // stderr as the row's detail when there is no error
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class ToolRunner : public ::testing::TestWithParam<RunCase> {};

TEST_P(ToolRunner, EndsWithItsRow) {
    const RunCase &c = GetParam();
    lyrotest::TempDir dir;
    const fs::path tool = writeScript(dir / "tool", c.script);
    const tonewright::ToolRun run = runInspectionTool(qpath(tool), {QStringLiteral("-x")}, c.timeoutMs,
                                                      tonewright::makeCancelFlag());
    const QVariantMap row = toolRunRow(run);
    EXPECT_EQ(row.value(QStringLiteral("status")).toString(), QLatin1String(c.status));
    EXPECT_EQ(run.error, c.error);
    EXPECT_GE(run.standardOutput.size(), c.minOutput);
    if (c.exactOutput >= 0) {
        EXPECT_EQ(run.standardOutput.size(), c.exactOutput);
    }
    if (c.error.isEmpty()) {
        EXPECT_EQ(row.value(QStringLiteral("detail")).toString(), QString::fromUtf8(c.exactError));
    } else {
        EXPECT_EQ(row.value(QStringLiteral("detail")).toString(), c.error);
    }
    EXPECT_EQ(row.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRunner,
    ::testing::Values(
        RunCase{"passes", "printf 'hello'; printf 'note' >&2; exit 0", 10000, "passed", {}, 5, 5, "note"},
        RunCase{"usage_error_fails_with_its_stderr", "echo 'usage: tool FILE' >&2; exit 1", 10000, "failed", {}, 0, 0,
                "usage: tool FILE\n"},
        // Exactly the cap is within bounds; the last poll's output is all there.
        RunCase{"exactly_one_mebibyte_passes", "exec /usr/bin/head -c 1048576 /dev/zero", 60000, "passed", {}, 0,
                1048576, ""},
        RunCase{"two_million_bytes_are_killed", "exec /usr/bin/head -c 2000000 /dev/zero", 60000, "unverified",
                kBounds, 1048577, -1, ""},
        RunCase{"diagnostics_past_64_KiB_are_killed", "exec /usr/bin/head -c 200000 /dev/zero >&2", 60000,
                "unverified", kBounds, 0, 0, ""},
        RunCase{"a_hanging_tool_is_killed_at_its_time_limit", "exec /usr/bin/sleep 30", 200, "unverified", kBounds, 0,
                0, ""},
        RunCase{"killed_from_outside_is_abnormal", "kill -9 $$", 10000, "unverified",
                QStringLiteral("Inspection tool terminated abnormally."), 0, 0, ""}),
    [](const ::testing::TestParamInfo<RunCase> &row) { return std::string(row.param.name); });

TEST(ToolRunnerStart, EmptyProgramStartsNothing) {
    const auto run = runInspectionTool(QString(), {}, 1000, tonewright::makeCancelFlag());
    EXPECT_FALSE(run.normalExit);
    EXPECT_EQ(run.error, QStringLiteral("Required inspection tool is unavailable."));
    EXPECT_EQ(toolRunRow(run).value(QStringLiteral("status")).toString(), QStringLiteral("unverified"));
}

TEST(ToolRunnerStart, CancelSetBeforehandStartsNothing) {
    lyrotest::TempDir dir;
    const fs::path marker = dir / "started";
    const fs::path tool = writeScript(dir / "tool", "/usr/bin/touch '" + marker.string() + "'");
    auto cancel = tonewright::makeCancelFlag();
    cancel->store(true);
    const auto run = runInspectionTool(qpath(tool), {}, 1000, cancel);
    EXPECT_EQ(run.error, QStringLiteral("Cancelled."));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ToolRunnerStart, AFileThatCannotRunDoesNotStart) {
    lyrotest::TempDir dir;
    lyrotest::writeText(dir / "not-a-program", "plain text");
    const auto run = runInspectionTool(qpath(dir / "not-a-program"), {}, 1000, tonewright::makeCancelFlag());
    EXPECT_EQ(run.error, QStringLiteral("Inspection tool could not start."));
    EXPECT_EQ(toolRunRow(run).value(QStringLiteral("status")).toString(), QStringLiteral("unverified"));
}

TEST(ToolRunnerCancel, ACancelMidRunKillsTheChild) {
    lyrotest::TempDir dir;
    const fs::path marker = dir / "running";
    const fs::path tool = writeScript(dir / "tool", "/usr/bin/touch '" + marker.string() + "'; exec /usr/bin/sleep 60");
    auto cancel = tonewright::makeCancelFlag();
    // The cancel comes once the child is known to run, not after a guessed
    // delay; a child that never runs is cancelled at the deadline.
    std::atomic<bool> ran{false};
    std::thread canceller([&] {
        ran = lyrotest::waitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(60));
        cancel->store(true);
    });
    const auto run = runInspectionTool(qpath(tool), {}, 120000, cancel);
    canceller.join();
    ASSERT_TRUE(ran) << "the tool never started";
    EXPECT_EQ(run.error, QStringLiteral("Cancelled."));
    EXPECT_EQ(toolRunRow(run).value(QStringLiteral("status")).toString(), QStringLiteral("unverified"));
    // The child sleeps for a minute under a two-minute bound: only the cancel
    // (poll, then kill) can end the run with this verdict.
}

} // namespace
