// The vault's own costs side by side with their floors: the encrypted upload
// and download beside a bare secret-stream push, the session archive beside
// tar. The sender keeps each chunk request as compact JSON in a file, so the
// figures hold the JSON work a real request does, without a network.
#include "vault/session_archive.h"
#include "vault/session_transfer.h"
#include "vault/vault_files.h"

#include "process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <vector>

namespace {

// Google Benchmark times the vault's upload, download, archive write and archive extract, with
// libsodium and tar runs for comparison. Sources are built on first use in one temporary folder,
// outside the timed loops. Upload sends its requests to a single FileVault, which keeps the last
// session on disk; download reads that session back, so upload has to run first. Both report the
// time spent inside the vault's sender separately, so it can be told apart from the pipeline's
// own.
constexpr qint64 kArchiveBytes = 536870912;
constexpr int kBundleFiles = 4096;
// 480 MiB over 4096 files is 503316480 / 4096 = 122880 bytes, exactly 120 KiB with no remainder.
constexpr qint64 kBundleFileBytes = 480LL * 1048576 / kBundleFiles;

// The figure is the high-water mark of the whole process and never falls, so a value taken after
// one benchmark also covers those that ran before it.
double peakRssMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Created on the first call and deleted with its contents at exit. FileVault's constructor calls
// it, so the folder outlives the static vault and its open file.
QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

// A whole archive of 512 MiB: one history record of random bytes.
QString historySource() {
    const QString path = folder().filePath(QStringLiteral("history.bin"));
    if (QFile::exists(path)) return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray piece(1048576, Qt::Uninitialized);
    // Leaves room for the archive's framing, in which 11 is the length of "history.bin" and 8 the
    // size field. That is 49 bytes, so 536870863 bytes of content pack to exactly 512 MiB.
    const qint64 content = kArchiveBytes - 22 - 4 - 11 - 8 - 4;
    for (qint64 done = 0; done < content; done += piece.size()) {
        randombytes_buf(piece.data(), static_cast<size_t>(piece.size()));
        // The last pass starts at 511 MiB and writes 1048576 - 49 = 1048527 bytes.
        file.write(piece.constData(), std::min<qint64>(piece.size(), content - done));
    }
    return path;
}

QString bundleSource() {
    const QString path = folder().filePath(QStringLiteral("bundle.lyro"));
    // Four benchmarks share this folder; whichever runs first builds it, before its timed loop.
    if (QFileInfo::exists(path)) return path;
    QDir().mkpath(path);
    QFile manifest(path + QStringLiteral("/manifest.json"));
    manifest.open(QIODevice::WriteOnly);
    manifest.write(R"({"schema":"ca.vantelodigital.lyro.recording-bundle","schemaVersion":1,"status":"saved"})");
    QByteArray content(kBundleFileBytes, Qt::Uninitialized);
    // Starts at 1 because the manifest counts as one of the 4096 files. File 17 becomes
    // take1/lane17.raw, so the lanes spread over 16 folders.
    for (int i = 1; i < kBundleFiles; ++i) {
        QDir().mkpath(path + QStringLiteral("/take%1").arg(i % 16));
        QFile file(path + QStringLiteral("/take%1/lane%2.raw").arg(i % 16).arg(i));
        randombytes_buf(content.data(), static_cast<size_t>(content.size()));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    return path;
}

// Keeps every request body in one file, remembering where each chunk's lies.
struct FileVault {
    QFile bodies{folder().filePath(QStringLiteral("bodies.jsonl"))};
    QJsonObject description;
    std::vector<std::pair<qint64, qint64>> chunks; // offset, length
    qint64 senderNs = 0;                            // time spent here, not in the pipeline

    // The returned function points back at this vault, which must outlive it. The session id in a
    // request is ignored, since one session is kept at a time.
    tonewright::VaultSender sender() {
        return [this](const QJsonObject &body, bool) -> QJsonObject {
            QElapsedTimer clock;
            clock.start();
            // Adds the elapsed time in its destructor, so the early return for a download and an
            // exception from chunks.at are counted too.
            struct Add {
                qint64 &total;
                QElapsedTimer &clock;
                ~Add() { total += clock.nsecsElapsed(); }
            } add{senderNs, clock};
            const QString action = body.value(QStringLiteral("action")).toString();
            if (action == QLatin1String("download")) {
                const auto [offset, length] = chunks.at(static_cast<size_t>(body.value(QStringLiteral("index")).toInteger()));
                // Reads and writes share one file position, so it is set before either.
                bodies.seek(offset);
                QJsonObject reply = description;
                reply.insert(QStringLiteral("payload"),
                             QJsonDocument::fromJson(bodies.read(length)).object().value(QStringLiteral("payload")));
                return reply;
            }
            const QByteArray text = QJsonDocument(body).toJson(QJsonDocument::Compact);
            if (action == QLatin1String("create")) {
                description = body;
                // A new session drops the old bodies, which keeps the file at one upload's size
                // over repeated iterations.
                bodies.resize(0);
                chunks.clear();
            } else if (action == QLatin1String("chunk")) {
                // The offset must be taken before the write, while the file's size is still where
                // this body will begin.
                chunks.emplace_back(bodies.size(), text.size());
                bodies.seek(bodies.size());
                bodies.write(text);
            }
            return {{QStringLiteral("sessionId"), QStringLiteral("bench")}};
        };
    }
};

FileVault &vault() {
    static FileVault instance;
    if (!instance.bodies.isOpen()) instance.bodies.open(QIODevice::ReadWrite | QIODevice::Truncate);
    return instance;
}

// Loaded on first use, by which time main has pointed XDG_DATA_HOME into the temporary folder.
QJsonObject &identity() {
    static QJsonObject id = tonewright::loadDeviceIdentity(true);
    return id;
}

void BM_SecretstreamPush(benchmark::State &state) {
    QByteArray plain(1048576, 'p');
    QByteArray cipher(1048576 + 17, '\0');
    unsigned char key[32], header[24];
    crypto_secretstream_xchacha20poly1305_keygen(key);
    for (auto _ : state) {
        crypto_secretstream_xchacha20poly1305_state stream;
        crypto_secretstream_xchacha20poly1305_init_push(&stream, header, key);
        // 512 pushes of 1 MiB match kArchiveBytes. They reuse one input and one output buffer, so
        // no file access, base64 or JSON enters this floor.
        for (int i = 0; i < 512; ++i)
            crypto_secretstream_xchacha20poly1305_push(&stream, reinterpret_cast<unsigned char *>(cipher.data()), nullptr,
                                                       reinterpret_cast<const unsigned char *>(plain.constData()),
                                                       static_cast<unsigned long long>(plain.size()), nullptr, 0, 0);
        benchmark::DoNotOptimize(cipher.data());
    }
    state.SetBytesProcessed(state.iterations() * kArchiveBytes);
}

void BM_Upload(benchmark::State &state) {
    const auto archive = tonewright::openUnlinkedTemporary();
    tonewright::writeSessionArchive(historySource(), *archive, QStringLiteral("history"));
    const QByteArray boxKey = tonewright::decodeBase64Url(identity().value(QStringLiteral("boxKey")).toString(), 32);
    for (auto _ : state) {
        archive->seek(0);
        tonewright::uploadSession(vault().sender(), *archive, boxKey, QStringLiteral("history"),
                                  QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("2026-03-14"));
    }
    state.SetBytesProcessed(state.iterations() * kArchiveBytes);
    state.counters["peak_rss_MiB"] = peakRssMiB();
    // Nanoseconds to milliseconds, then averaged: 900000000 ns over 3 iterations shows as 300.
    state.counters["sender_ms"] = static_cast<double>(vault().senderNs) / 1e6 / static_cast<double>(state.iterations());
    // The vault is shared, so without this the download's sender_ms would include the upload's
    // time.
    vault().senderNs = 0;
}

void BM_Download(benchmark::State &state) {
    // A filter that leaves out BM_Upload also leaves no stored session to read.
    if (vault().chunks.empty()) {
        state.SkipWithError("run BM_Upload first");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        const QString out = folder().filePath(QStringLiteral("down-%1").arg(++round));
        tonewright::downloadSession(vault().sender(), identity(), QStringLiteral("bench"), out);
        // Removing the output is kept out of the time, and done in each round so the copies do not
        // pile up on disk.
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kArchiveBytes);
    state.counters["peak_rss_MiB"] = peakRssMiB();
    state.counters["sender_ms"] = static_cast<double>(vault().senderNs) / 1e6 / static_cast<double>(state.iterations());
}

void BM_ArchiveWrite(benchmark::State &state) {
    const QString source = bundleSource();
    for (auto _ : state) {
        const auto archive = tonewright::openUnlinkedTemporary();
        tonewright::writeSessionArchive(source, *archive, QStringLiteral("recording"));
    }
    state.SetBytesProcessed(state.iterations() * 480LL * 1048576);
}

void BM_TarCreate(benchmark::State &state) {
    const QString source = bundleSource();
    const std::string tarFile = folder().filePath(QStringLiteral("bundle.tar")).toStdString();
    // Starting the process is part of the time. With -C and "." tar stores names relative to the
    // bundle.
    for (auto _ : state) lyrotest::runProcess("/usr/bin/tar", {"cf", tarFile, "-C", source.toStdString(), "."});
    state.SetBytesProcessed(state.iterations() * 480LL * 1048576);
}

void BM_ArchiveExtract(benchmark::State &state) {
    const auto archive = tonewright::openUnlinkedTemporary();
    tonewright::writeSessionArchive(bundleSource(), *archive, QStringLiteral("recording"));
    int round = 0;
    for (auto _ : state) {
        const QString out = folder().filePath(QStringLiteral("x-%1").arg(++round));
        tonewright::extractSessionArchive(*archive, out);
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 480LL * 1048576);
}

void BM_TarExtract(benchmark::State &state) {
    const std::string tarFile = folder().filePath(QStringLiteral("bundle.tar")).toStdString();
    // Builds its own tar file, so this also runs when a filter leaves BM_TarCreate out.
    lyrotest::runProcess("/usr/bin/tar", {"cf", tarFile, "-C", bundleSource().toStdString(), "."});
    int round = 0;
    for (auto _ : state) {
        const QString out = folder().filePath(QStringLiteral("t-%1").arg(++round));
        QDir().mkpath(out);
        lyrotest::runProcess("/usr/bin/tar", {"xf", tarFile, "-C", out.toStdString()});
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 480LL * 1048576);
}

BENCHMARK(BM_SecretstreamPush)->Unit(benchmark::kMillisecond)->Iterations(3);
// Benchmarks run in the order they are registered, which puts the stored session in place before
// BM_Download needs it.
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TarCreate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArchiveExtract)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TarExtract)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    if (sodium_init() < 0) return 1;
    // As the worker does.
    tonewright::keepChunkMemory();
    // Keys and temporaries stay in the benchmark's own folder.
    QCoreApplication::setApplicationName(QStringLiteral("lyro-vault-bench"));
    // This first folder() call creates the directory while TMPDIR still has its old value; the
    // next line then sends later temporaries into it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder().filePath(QStringLiteral("data"))));
    qputenv("TMPDIR", QFile::encodeName(folder().path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
