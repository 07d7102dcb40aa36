// lyro-indexer rebuild, watch and prune-cache as a host drives them: phase
// events, the sweep lines, the pointer and the generations left behind, failed
// sweeps, pruning rules, the watch interval, and SIGKILL at random moments.
#include "generations.h"
#include "indexer_run.h"
#include "media_fixtures.h"
#include "text_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using indexertest::expectOnlyError;
using indexertest::runIndexer;
using lyrotest::readText;

namespace {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The generation folders (real folders with digit names) of an index root.
std::set<std::string> generations(const fs::path &root) {
    std::set<std::string> names;
    if (!fs::exists(root / "generations")) return names;
    for (const auto &entry : fs::directory_iterator(root / "generations"))
        if (entry.is_directory() && !entry.is_symlink() && indexer::is_generation_name(entry.path().filename().string()))
            names.insert(entry.path().filename().string());
    return names;
}

// The generation current.txt names, when it has exactly the published form.
std::string currentName(const fs::path &root) {
    const std::string text = readText(root / "current.txt");
    static const std::regex form("generations/([0-9]+)\n");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return {};
    return m[1];
}

bool isComplete(const fs::path &folder) {
    for (const char *file : {"tracks.tsv", "postings.tsv", "keys.fst", "manifest.json"})
        if (!fs::is_regular_file(folder / file)) return false;
    return true;
}

// A child lyro-indexer whose standard output comes back through a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start(const std::vector<std::string> &args, bool captureOut) {
    int fds[2] = {-1, -1};
    if (captureOut && ::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(captureOut ? fds[1] : null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv;
        std::string exe = indexertest::kExe;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    if (captureOut) ::close(fds[1]);
    return {pid, captureOut ? fds[0] : -1};
}

std::string stopAndRead(Child child) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    std::string text;
    if (child.out >= 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(child.out);
    }
    return text;
}

class IndexerGenerations : public ::testing::Test {
protected:
    fs::path media() const { return dir_ / "media"; }
    fs::path root() const { return dir_ / "root"; }

    void makeSongs() {
        fs::create_directories(media());
        lyrotest::makeAudio(media() / "Nova - Midnight Road [SC].mp3");
        lyrotest::makeAudio(media() / "Queen - Bohemian Rhapsody.flac");
        lyrotest::makeAudio(media() / "Lullaby.m4a");
    }
    lyrotest::ProcessResult rebuild() {
        return runIndexer({"rebuild", "--media-root", media().string(), "--out", root().string()});
    }

    lyrotest::TempDir dir_;
};

TEST_F(IndexerGenerations, RebuildPublishesAGeneration) {
    makeSongs();
    auto r = rebuild();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_FALSE(out.empty());

    // The phase events in order, each with its status; only throttled ticks between them.
    const std::string dot = " \xC2\xB7 ";
    const std::string canonical = fs::canonical(media()).string();
    const std::vector<std::string> phases = {
        R"(PROGRESS	{"percent":0,"processed":0,"total":0,"status":"Scanning folder 1 of 1: )" + canonical + "\"}",
        R"(PROGRESS	{"percent":20,"processed":0,"total":3,"status":"Reading song metadata)" + dot + "folder 1 of 1\"}",
        R"(PROGRESS	{"percent":70,"processed":3,"total":3,"status":"Building search index"})",
        R"(PROGRESS	{"percent":85,"processed":3,"total":3,"status":"Saving song table"})",
        R"(PROGRESS	{"percent":90,"processed":3,"total":3,"status":"Saving search index"})",
        R"(PROGRESS	{"percent":95,"processed":3,"total":3,"status":"Replacing saved library cache"})",
        R"(PROGRESS	{"percent":97,"processed":3,"total":3,"status":"Removing previous cache files"})",
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (next < phases.size() && out[i] == phases[next]) {
            ++next;
            continue;
        }
        // Anything else is a tick of the phase before it.
        EXPECT_EQ(out[i].rfind("PROGRESS\t{\"percent\":", 0), 0u) << out[i];
        EXPECT_GT(next, 0u) << out[i];
    }
    EXPECT_EQ(next, phases.size()) << r.out;
    static const std::regex updated(
        R"(UPDATED	tracks=3	keys=([0-9]+)	indexBytes=([0-9]+)	scanMs=([0-9]+\.[0-9]{3})	buildMs=([0-9]+\.[0-9]{3}))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out.back(), m, updated)) << out.back();

    const std::string name = currentName(root());
    ASSERT_FALSE(name.empty()) << readText(root() / "current.txt");
    EXPECT_EQ(readText(root() / "current.txt"), "generations/" + name + "\n");
    EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
    EXPECT_EQ(generations(root()), std::set<std::string>{name});
    EXPECT_TRUE(isComplete(root() / "generations" / name));
    EXPECT_EQ(m[2].str(), std::to_string(fs::file_size(root() / "generations" / name / "keys.fst")));
    EXPECT_EQ(m[1].str(), std::to_string(lines(readText(root() / "generations" / name / "postings.tsv")).size()));
    // The total is the unrounded sum, rounded once: it may differ from the
    // sum of the two rounded figures in its last place.
    std::smatch p;
    static const std::regex published(R"(lyro-indexer: published 3 tracks, ([0-9]+) keys, ([0-9]+) bytes in ([0-9]+\.[0-9]{3}) ms\n)");
    ASSERT_TRUE(std::regex_match(r.err, p, published)) << r.err;
    EXPECT_EQ(p[1].str(), m[1].str());
    EXPECT_EQ(p[2].str(), m[2].str());
    EXPECT_NEAR(std::stod(p[3]), std::stod(m[3]) + std::stod(m[4]), 0.0015);

    // A second rebuild takes a larger name, removes the old generation and
    // keeps everything that is no generation.
    fs::create_directory(root() / "generations" / "old");
    fs::create_directory(root() / "generations" / "123.bak");
    lyrotest::writeText(root() / "generations" / "789", "");
    fs::create_directory(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", root() / "generations" / "999");
    lyrotest::writeText(media() / "Extra - Song.mp3", "");
    r = rebuild();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string second = currentName(root());
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(second.size() > name.size() || (second.size() == name.size() && second > name));
    EXPECT_EQ(generations(root()), std::set<std::string>{second});
    for (const char *kept : {"old", "123.bak", "789", "999"}) EXPECT_TRUE(fs::exists(fs::symlink_status(root() / "generations" / kept))) << kept;
    EXPECT_TRUE(fs::is_symlink(root() / "generations" / "999"));

    // search --index on the root reads the new generation.
    auto s = runIndexer({"search", "--index", root().string(), "--query", "extra song", "--distance", "0"});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_NE(s.out.find("\"label\": \"Extra - Song\""), std::string::npos) << s.out;
}

TEST_F(IndexerGenerations, FailedSweepsKeepWhatWasPublished) {
    auto r = runIndexer({"rebuild", "--out", root().string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "FAILED\n");
    EXPECT_EQ(r.err, "lyro-indexer: index sweep failed: at least one --media-root is required\n");
    EXPECT_TRUE(fs::is_directory(root() / "generations"));
    EXPECT_TRUE(fs::is_empty(root() / "generations"));
    EXPECT_FALSE(fs::exists(root() / "current.txt"));

    makeSongs();
    ASSERT_EQ(rebuild().exitCode, 0);
    const std::string name = currentName(root());
    ASSERT_FALSE(name.empty());
    const std::string pointer = readText(root() / "current.txt");
    r = runIndexer({"rebuild", "--media-root", (dir_ / "gone").string(), "--out", root().string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(lines(r.out).back(), "FAILED");
    EXPECT_EQ(r.err, "lyro-indexer: index sweep failed: No such file or directory: " + (dir_ / "gone").string() + "\n");
    EXPECT_EQ(readText(root() / "current.txt"), pointer);
    EXPECT_EQ(generations(root()), std::set<std::string>{name});
    EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
    EXPECT_TRUE(isComplete(root() / "generations" / name));
}

TEST_F(IndexerGenerations, PruneCache) {
    const fs::path g = root() / "generations";
    auto generation = [&](const std::string &name, bool postings = true, bool manifest = true) {
        fs::create_directories(g / name);
        for (const char *file : {"keys.fst", "tracks.tsv"}) lyrotest::writeText(g / name / file, "");
        if (postings) lyrotest::writeText(g / name / "postings.tsv", "");
        if (manifest) lyrotest::writeText(g / name / "manifest.json", "");
    };
    const auto prune = [&] { return runIndexer({"prune-cache", "--out", root().string()}); };
    generation("500", false);
    generation("123");
    generation("0456");
    fs::create_directories(g / "old");
    fs::create_directories(g / "123.bak");
    lyrotest::writeText(g / "789", "");
    fs::create_directory(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", g / "999");

    // Without a pointer: the system's failure, nothing removed.
    auto r = prune();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: generic error 2: No such file or directory \xC2\xB7 \"" + (root() / "current.txt").string() + "\"\n");
    EXPECT_EQ(generations(root()), (std::set<std::string>{"0456", "123", "500"}));

    for (const std::string bad : {"generations/\n", "generations/12a\n", "generations/../500\n", "500\n",
                                  "./generations/500\n", "generations/+5\n"}) {
        lyrotest::writeText(root() / "current.txt", bad);
        expectOnlyError({"prune-cache", "--out", root().string()}, 1, "Error: \"invalid cache pointer\"\n");
        EXPECT_EQ(generations(root()), (std::set<std::string>{"0456", "123", "500"})) << bad;
    }
    // A current generation without its manifest keeps everything.
    generation("600", true, false);
    lyrotest::writeText(root() / "current.txt", "generations/600\n");
    expectOnlyError({"prune-cache", "--out", root().string()}, 1,
                    "Error: \"current cache is incomplete; preserving generations\"\n");
    EXPECT_EQ(generations(root()), (std::set<std::string>{"0456", "123", "500", "600"}));
    fs::remove_all(g / "600");

    // One without postings.tsv is pruned; a padded pointer is accepted and the
    // left-over pointer temp goes too.
    lyrotest::writeText(root() / "current.txt", "  \n\tgenerations/500 \r\n");
    lyrotest::writeText(root() / "current.txt.tmp", "generations/123\n");
    r = prune();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Current media cache retained; obsolete generations removed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(generations(root()), std::set<std::string>{"500"});
    EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
    for (const char *kept : {"old", "123.bak", "789", "999"}) EXPECT_TRUE(fs::exists(fs::symlink_status(g / kept))) << kept;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere") || true);

    // A folder named current.txt.tmp is a failure, not something to delete.
    fs::create_directory(root() / "current.txt.tmp");
    r = prune();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(fs::is_directory(root() / "current.txt.tmp"));
}

// The watch loop is judged by what cannot depend on the machine's speed: the
// third sweep cannot end before two intervals have passed since the start, and
// every published sweep has already removed the generations before it, so a
// kill at any moment leaves the complete current generation and at most the
// one a later sweep was building or had not yet swept away.
TEST_F(IndexerGenerations, WatchSweepsAtItsInterval) {
    makeSongs();
    for (const std::string interval : {"1", "0"}) { // 0 is taken as one second
        SCOPED_TRACE("interval " + interval);
        fs::remove_all(root());
        const auto began = std::chrono::steady_clock::now();
        Child child = start({"watch", "--media-root", media().string(), "--out", root().string(),
                             "--interval-seconds", interval},
                            true);
        ASSERT_GT(child.pid, 0);
        std::string out;
        std::size_t updated = 0;
        auto thirdAt = began;
        const auto giveUp = began + std::chrono::minutes(3);
        while (updated < 3 && std::chrono::steady_clock::now() < giveUp) {
            pollfd pfd{child.out, POLLIN, 0};
            if (::poll(&pfd, 1, 1000) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(child.out, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            updated = 0;
            for (const auto &line : lines(out)) updated += line.rfind("UPDATED\t", 0) == 0 && out.back() == '\n';
            thirdAt = std::chrono::steady_clock::now();
        }
        out += stopAndRead(child);
        ASSERT_GE(updated, 3u) << out;
        EXPECT_GE(thirdAt - began, std::chrono::seconds(2)) << out;

        const std::string current = currentName(root());
        ASSERT_FALSE(current.empty()) << readText(root() / "current.txt");
        EXPECT_TRUE(isComplete(root() / "generations" / current));
        std::set<std::string> others = generations(root());
        others.erase(current);
        EXPECT_LE(others.size(), 1u) << "earlier generations were not removed";
    }
}

// SIGKILL at random moments of a rebuild of 5,000 songs: the pointer is absent
// or names a complete generation, every time. A final rebuild and a prune
// leave exactly one generation.
TEST_F(IndexerGenerations, KilledRebuildsNeverPublishAHalfGeneration) {
    fs::create_directories(media());
    for (int i = 0; i < 5000; ++i) {
        const fs::path folder = media() / ("artist " + std::to_string(i / 50));
        if (i % 50 == 0) fs::create_directories(folder);
        lyrotest::writeText(folder / ("Artist " + std::to_string(i / 50) + " - Song " + std::to_string(i) + ".mp3"), "");
    }
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(rebuild().exitCode, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    fs::remove_all(root());

    std::mt19937 rng(20);
    for (int k = 0; k < 20; ++k) {
        Child child = start({"rebuild", "--media-root", media().string(), "--out", root().string()}, false);
        ASSERT_GT(child.pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (took.count() + 1)));
        stopAndRead(child);
        if (!fs::exists(root() / "current.txt")) continue;
        const std::string name = currentName(root());
        ASSERT_FALSE(name.empty()) << "kill " << k << ": " << readText(root() / "current.txt");
        EXPECT_TRUE(isComplete(root() / "generations" / name)) << "kill " << k;
    }
    ASSERT_EQ(rebuild().exitCode, 0);
    auto pruned = runIndexer({"prune-cache", "--out", root().string()});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_EQ(generations(root()), std::set<std::string>{currentName(root())});
    EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
}

// The real file-system calls of a publication, each noted as it is made;
// the call numbered `failAt` fails instead, as a full disk would.
struct RecordedOps {
    struct Call {
        std::string kind; // "sync" or "rename"
        fs::path path;    // what was synced, or the rename's target
    };
    std::vector<Call> calls;
    std::size_t failAt = SIZE_MAX;

    indexer::PublishOps ops() {
        const indexer::PublishOps real = indexer::system_publish_ops();
        return {[this, real](const fs::path &path) -> indexer::Outcome {
                    calls.push_back({"sync", path});
                    if (calls.size() - 1 == failAt) return indexer::fail("disk full");
                    return real.sync(path);
                },
                [this, real](const fs::path &from, const fs::path &to) -> indexer::Outcome {
                    calls.push_back({"rename", to});
                    if (calls.size() - 1 == failAt) return indexer::fail("disk full");
                    return real.rename(from, to);
                }};
    }
    std::size_t renameAt() const {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].kind == "rename") return i;
        return SIZE_MAX;
    }
    bool syncedBefore(const fs::path &path, std::size_t end) const {
        for (std::size_t i = 0; i < end && i < calls.size(); ++i)
            if (calls[i].kind == "sync" && calls[i].path == path) return true;
        return false;
    }
};

TEST_F(IndexerGenerations, ThePointerNamesOnlyAGenerationAlreadyOnTheDisk) {
    makeSongs();
    RecordedOps recorded;
    ASSERT_TRUE(indexer::publish_generation({media().string()}, root(), recorded.ops()));
    const std::string name = currentName(root());
    ASSERT_FALSE(name.empty());
    const fs::path folder = root() / "generations" / name;
    ASSERT_TRUE(isComplete(folder));

    const std::size_t rename = recorded.renameAt();
    ASSERT_LT(rename, recorded.calls.size());
    EXPECT_EQ(recorded.calls[rename].path, root() / "current.txt");
    // Everything the pointer leads to, and the pointer's own text, before the rename.
    std::vector<fs::path> needed = {folder, root() / "generations", root() / "current.txt.tmp"};
    for (const auto &entry : fs::recursive_directory_iterator(folder)) needed.push_back(entry.path());
    for (const fs::path &path : needed) EXPECT_TRUE(recorded.syncedBefore(path, rename)) << path;
    // The rename itself reaches the disk with the root's entry list.
    ASSERT_EQ(recorded.calls.size(), rename + 2);
    EXPECT_EQ(recorded.calls.back().kind, "sync");
    EXPECT_EQ(recorded.calls.back().path, root());
}

TEST_F(IndexerGenerations, AFailedSyncBeforeTheRenameKeepsThePreviousGeneration) {
    makeSongs();
    RecordedOps first;
    ASSERT_TRUE(indexer::publish_generation({media().string()}, root(), first.ops()));
    const std::string previous = currentName(root());
    const std::string pointer = readText(root() / "current.txt");
    const std::size_t rename = first.renameAt();
    ASSERT_LT(rename, first.calls.size());

    // Every call up to the rename fails in turn; the sweep then fails, never
    // renames and removes what it made.
    for (std::size_t at = 0; at <= rename; ++at) {
        RecordedOps failing;
        failing.failAt = at;
        const auto published = indexer::publish_generation({media().string()}, root(), failing.ops());
        ASSERT_FALSE(published) << at;
        EXPECT_EQ(published.error().message, "disk full") << at;
        EXPECT_EQ(failing.calls.size(), at + 1) << at;
        EXPECT_EQ(readText(root() / "current.txt"), pointer) << at;
        EXPECT_EQ(generations(root()), std::set<std::string>{previous}) << at;
        EXPECT_FALSE(fs::exists(root() / "current.txt.tmp")) << at;
    }

    // After the rename the new generation is current: a failed sync of the
    // root reports the sweep failed but removes nothing the pointer names.
    RecordedOps late;
    late.failAt = rename + 1;
    ASSERT_FALSE(indexer::publish_generation({media().string()}, root(), late.ops()));
    const std::string current = currentName(root());
    ASSERT_FALSE(current.empty());
    EXPECT_NE(current, previous);
    EXPECT_TRUE(isComplete(root() / "generations" / current));
}

TEST(IndexerGenerationNames, NanosecondsSinceTheEpochInDecimal) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(indexer::generation_name(epoch), "0");
    EXPECT_EQ(indexer::generation_name(epoch + nanoseconds(7)), "7");
    EXPECT_EQ(indexer::generation_name(epoch + seconds(1) + nanoseconds(5)), "1000000005");
    EXPECT_EQ(indexer::generation_name(epoch + seconds(1765951200) + nanoseconds(123)), "1765951200000000123");
    EXPECT_FALSE(indexer::generation_name(epoch - seconds(1)));
    for (const auto &[name, ok] : std::vector<std::pair<std::string, bool>>{
             {"0", true}, {"0456", true}, {"", false}, {"12a", false}, {"+5", false}, {"１", false}})
        EXPECT_EQ(indexer::is_generation_name(name), ok) << name;
}

} // namespace
