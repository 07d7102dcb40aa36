// What the document suites share: a private folder and settings store per
// case, a muted document, waits on the event loop, and jobs held open.
#pragma once

#include "document/audio_document.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace documenttest {

// Turns the event loop until `done` holds or `ms` have passed.
bool waitFor(const std::function<bool()> &done, int ms = 20000);

// An interceptor that holds every job of `kind` (every job when empty) until
// its cancel flag is set or `release` turns true, then returns what the real
// worker returns, or a cancelled result when the flag ended the wait.
AudioDocument::JobInterceptor holdJobs(std::shared_ptr<std::atomic_bool> release, const QString &kind = {});

class DocumentTest : public testing::Test {
protected:
    void SetUp() override;

    // A path in the case's private folder.
    QString path(const QString &name) const { return dir.filePath(name); }
    std::string stdPath(const QString &name) const { return path(name).toStdString(); }

    // A muted document; `persist` reads and writes the case's settings store.
    std::unique_ptr<AudioDocument> makeDocument(bool persist = false);

    // Requests the file and waits for the open job to end; its verdict.
    bool open(AudioDocument &document, const QString &file);

    QTemporaryDir dir;
};

} // namespace documenttest
