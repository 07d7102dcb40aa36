// What the audio editor suites share: a private TMPDIR per case that must be
// empty at its end, no child process left behind, the 10 s stepped-tone
// source made with ffmpeg, and an editor over a real document.
#pragma once

#include "document/audio_editor.h"

#include "document_fixtures.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace audioeditortest {

// A new tone each second, so that every second of the source can be told apart.
inline constexpr char kSteppedTone[] = "aevalsrc=0.5*sin(2*PI*(200+100*floor(t))*t):s=44100:d=10:c=stereo";

using Spans = std::vector<std::pair<qint64, qint64>>;

inline Spans sourceSpans(const AudioEditor &editor) {
    Spans spans;
    for (const QVariant &row : editor.regions()) {
        const QVariantMap map = row.toMap();
        spans.emplace_back(map.value("sourceStart").toLongLong(), map.value("sourceEnd").toLongLong());
    }
    return spans;
}

inline std::string tool(const char *name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name)).toStdString();
}

// The editor's preview folders in TMPDIR, as absolute paths.
inline QStringList previewFolders() {
    const QDir temp(QDir::tempPath());
    QStringList found;
    for (const QString &name : temp.entryList({QStringLiteral("tonewright-preview-*")}, QDir::Dirs | QDir::Hidden))
        found.append(temp.filePath(name));
    return found;
}

// The commands of this process's children, from /proc.
inline std::vector<std::string> childCommands() {
    std::vector<std::string> children;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (close < 0 || open < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && QString::fromLatin1(fields.at(1)) == self)
            children.push_back(line.mid(open + 1, close - open - 1).toStdString());
    }
    return children;
}

// Every case runs with a TMPDIR of its own, which must be empty at the end:
// the editor leaves nothing behind.
class PrivateTemp : public testing::Environment {
public:
    void SetUp() override {
        previous = qgetenv("TMPDIR");
        QByteArray pattern = QDir::tempPath().toUtf8() + "/audio-editor-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = QString::fromUtf8(pattern);
        qputenv("TMPDIR", pattern);
    }
    void TearDown() override {
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        QDir(folder).removeRecursively();
        if (previous.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", previous);
        }
    }

private:
    QByteArray previous;
    QString folder;
};

[[maybe_unused]] inline testing::Environment *const privateTemp = testing::AddGlobalTestEnvironment(new PrivateTemp);

class AudioEditorTest : public documenttest::DocumentTest {
protected:
    void TearDown() override {
        editor.reset();
        document.reset();
        EXPECT_EQ(childCommands(), std::vector<std::string>{});
    }

    // A 16-bit stereo WAV of ffmpeg's aevalsrc `source`; its path.
    QString makeWav(const QString &name, const char *source) {
        const lyrotest::ProcessResult made =
            lyrotest::runProcess(tool("ffmpeg"), {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                                  "-c:a", "pcm_s16le", stdPath(name)});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path(name);
    }

    // Opens `file` in a new document with a new editor.
    void openSource(const QString &file) {
        editor.reset();
        document = makeDocument();
        editor = std::make_unique<AudioEditor>(document.get());
        ASSERT_TRUE(open(*document, file));
    }

    // A new editor over the open document, with its waveform prepared.
    void freshEditor() {
        editor = std::make_unique<AudioEditor>(document.get());
        prepare();
    }

    void prepare() {
        editor->prepare();
        ASSERT_TRUE(documenttest::waitFor([&] { return !editor->busy(); }));
        ASSERT_TRUE(editor->ready()) << editor->status().toStdString();
    }

    void openPrepared(const char *source = kSteppedTone) {
        openSource(makeWav(QStringLiteral("src.wav"), source));
        prepare();
    }

    // Waits for the running job to end; false when it did not.
    bool settle() { return documenttest::waitFor([&] { return !editor->busy() && !document->busy(); }); }

    std::unique_ptr<AudioDocument> document;
    std::unique_ptr<AudioEditor> editor;
};

} // namespace audioeditortest
