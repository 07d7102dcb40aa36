// Shared by the batch suites: fixture files made by ffmpeg, operation maps,
// outside judges, a private TMPDIR and a fake ffprobe that holds one file's
// inspection until the test lets it go, so a cancel lands at a known moment.
#pragma once

#include "media_fixtures.h"
#include "worker/batch_apply.h"
#include "worker/batch_review.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace batchtest {

namespace fs = std::filesystem;

inline QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

inline QStringList qpaths(std::initializer_list<fs::path> files) {
    QStringList out;
    for (const fs::path &f : files) out.append(qpath(f));
    return out;
}

// An MP3 as the fixtures are made: an ID3v2.3 tag with genre Pop.
inline fs::path makeMp3(const fs::path &out, const std::string &genre = "Pop") {
    return lyrotest::makeAudio(out, {"-id3v2_version", "3", "-metadata", "genre=" + genre});
}

inline fs::path makeFlac(const fs::path &out, const std::string &genre = "Pop") {
    return lyrotest::makeAudio(out, {"-metadata", "genre=" + genre});
}

inline QVariantMap set(const QString &value) {
    return {{QStringLiteral("action"), QStringLiteral("set")}, {QStringLiteral("value"), value}};
}
inline QVariantMap clear() { return {{QStringLiteral("action"), QStringLiteral("clear")}}; }
inline QVariantMap clean() { return {{QStringLiteral("action"), QStringLiteral("clean")}}; }

inline QVariantMap genreRock() { return {{QStringLiteral("genre"), set(QStringLiteral("Rock"))}}; }

inline std::string sha256sum(const fs::path &file) {
    return lyrotest::runProcess("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// The names in a folder, to show that nothing new appeared beside a file.
inline std::set<std::string> listing(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

inline bool waitFor(const std::function<bool()> &condition, int ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sets an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char *name, const QByteArray &value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~EnvGuard() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *name_;
    QByteArray old_;
    bool had_;
};

// A private TMPDIR inside `dir`, so a test sees what the review left behind.
struct PrivateTemp {
    explicit PrivateTemp(const lyrotest::TempDir &dir)
        : folder(dir / "tmp"), guard("TMPDIR", QByteArray::fromStdString((dir / "tmp").string())) {
        fs::create_directories(folder);
    }
    bool empty() const { return fs::is_empty(folder); }
    fs::path folder;
    EnvGuard guard;
};

// A fake ffprobe first on PATH: once "armed" exists, a call naming a file
// whose path holds `pattern` creates "reached" and waits for "go" before it
// runs the real ffprobe. Every other call runs the real one at once.
class HeldProbe {
public:
    HeldProbe(const lyrotest::TempDir &dir, const std::string &pattern)
        : root_(dir / "probe"), path_("PATH", QByteArray::fromStdString((dir / "probe" / "bin").string() + ":/usr/bin:/bin")) {
        fs::create_directories(root_ / "bin");
        const fs::path script = root_ / "bin" / "ffprobe";
        {
            std::ofstream out(script, std::ios::binary | std::ios::trunc);
            const std::string r = root_.string();
            out << "#!/bin/sh\n"
                << "if [ -e '" << r << "/armed' ]; then\n"
                << "  for a in \"$@\"; do case \"$a\" in *" << pattern << "*)\n"
                << "    : > '" << r << "/reached'\n"
                << "    while [ ! -e '" << r << "/go' ]; do sleep 0.01; done;;\n"
                << "  esac; done\n"
                << "fi\n"
                << "exec /usr/bin/ffprobe \"$@\"\n";
        }
        fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
    }
    void arm() { std::ofstream(root_ / "armed").put('\n'); }
    bool waitReached() { return waitFor([&] { return fs::exists(root_ / "reached"); }); }
    void release() { std::ofstream(root_ / "go").put('\n'); }

private:
    fs::path root_;
    EnvGuard path_;
};

inline QVariantMap change(const QString &field, const QStringList &before, const QStringList &after) {
    return {{QStringLiteral("field"), field}, {QStringLiteral("before"), before}, {QStringLiteral("after"), after}};
}

inline std::string rowText(const QVariantMap &row) {
    return (row.value("status").toString() + " | " + row.value("message").toString()).toStdString();
}

} // namespace batchtest
