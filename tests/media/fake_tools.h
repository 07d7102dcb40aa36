// Fake ffmpeg / ffprobe for the media tool tests: small shell scripts in a
// temporary folder, and a guard that points this process's PATH (which the
// tool lookup reads) at a folder of the test's choosing for one test. The
// real tools are never touched.
#pragma once

#include "media_fixtures.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mediatest {

namespace fs = std::filesystem;

// Writes an executable /bin/sh script; `body` runs after "set -e" is not set,
// so a script decides its own exit code.
inline fs::path writeScript(const fs::path &path, const std::string &body) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    return path;
}

inline QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// Sets PATH for the life of the guard and puts the old value back after.
class PathGuard {
public:
    explicit PathGuard(const fs::path &folder) : old_(qgetenv("PATH")) {
        qputenv("PATH", QByteArray::fromStdString(folder.string()));
    }
    ~PathGuard() { qputenv("PATH", old_); }
    PathGuard(const PathGuard &) = delete;
    PathGuard &operator=(const PathGuard &) = delete;

private:
    QByteArray old_;
};

// A folder holding links to the real tools named in `tools` only.
inline fs::path toolFolder(const lyrotest::TempDir &dir, const std::string &name,
                           std::initializer_list<const char *> tools) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    for (const char *tool : tools) fs::create_symlink(fs::path("/usr/bin") / tool, folder / tool);
    return folder;
}

} // namespace mediatest
