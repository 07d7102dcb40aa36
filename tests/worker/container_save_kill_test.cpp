// A save killed at any moment leaves the file whole: a helper process saving a
// 20 MiB FLAC in place is killed with SIGKILL at 30 random moments of its
// save, and each time the file hashes to its old bytes or to the new ones.
// The next save then succeeds: a dead writer's lock does not block it.
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string sha256sum(const fs::path &file) {
    return lyrotest::runProcess("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// The helper saving `file`; stopped once it has said "ready" (it opened the
// file) and `delay` more has passed, or left to finish when `delay` is empty.
struct HelperRun {
    int status = 0;
    std::chrono::steady_clock::duration saving{};
};

HelperRun runHelper(const fs::path &file, std::optional<std::chrono::microseconds> delay) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(LYRO_KILL_HELPER, LYRO_KILL_HELPER, file.c_str(), "Saved by the helper", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char c = 0;
    while (said.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1) said.push_back(c);
    const auto ready = std::chrono::steady_clock::now();
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(pid, SIGKILL);
    }
    HelperRun run;
    ::waitpid(pid, &run.status, 0);
    run.saving = std::chrono::steady_clock::now() - ready;
    ::close(out[0]);
    return run;
}

void removeBackups(const fs::path &dir) {
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".bak") fs::remove(entry.path());
}

TEST(ContainerSave, ASaveKilledAtAnyMomentLeavesTheOldBytesOrTheNew) {
    lyrotest::TempDir dir;
    fs::create_directory(dir / "work");
    const fs::path original = dir / "original.flac";
    // White noise barely compresses: about 20 MiB of FLAC.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=254:c=white:r=44100:a=0.5:seed=7", "-ac", "2", "-sample_fmt",
                      "s16", "-metadata", "title=Before", original.string()});
    const fs::path file = dir / "work" / "song.flac";
    fs::copy_file(original, file);
    const std::string before = sha256sum(file);

    // One whole save gives the new bytes and the span of a save to aim at.
    const HelperRun whole = runHelper(file, std::nullopt);
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0);
    const std::string after = sha256sum(file);
    ASSERT_NE(after, before);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole.saving);

    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::int64_t> moment(0, span.count());
    int killedMidway = 0;
    int leftNew = 0;
    for (int i = 0; i < 30; ++i) {
        removeBackups(dir / "work");
        fs::copy_file(original, file, fs::copy_options::overwrite_existing);
        const HelperRun run = runHelper(file, std::chrono::microseconds(moment(random)));
        if (WIFSIGNALED(run.status)) ++killedMidway;
        const std::string now = sha256sum(file);
        EXPECT_TRUE(now == before || now == after) << "kill " << i << " left " << now;
        if (now == after) ++leftNew;
    }
    std::printf("killed during the save: %d of 30; new bytes left: %d, old bytes left: %d\n", killedMidway, leftNew,
                30 - leftNew);
    // Most moments fall inside the save; the file was whole at every one of them.
    EXPECT_GT(killedMidway, 0);

    removeBackups(dir / "work");
    fs::copy_file(original, file, fs::copy_options::overwrite_existing);
    const HelperRun next = runHelper(file, std::nullopt);
    EXPECT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0);
    EXPECT_EQ(sha256sum(file), after);
}

} // namespace
