// The worker end to end against the stand-in vault, beside a bare Qt loop
// that posts the same 512 chunk requests, prepared beforehand, through the
// same TLS setup; peak RSS of the worker at 64 and 512 MiB.
#include "vault/session_transfer.h"
#include "vault/vault_files.h"
#include "vault/vault_request.h"

#include "standin_fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

vaulttest::Standin &standin() {
    static vaulttest::Standin server;
    return server;
}

QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

QString file(const QString &name) { return folder().filePath(name); }

struct Run {
    // Stays -1 until a worker has run, so an unused Run does not read as a success.
    int exitCode = -1;
    double seconds = 0;
    double peakRssMiB = 0;
    std::string out, err;
};

// Runs the worker. The peak RSS is the largest of all children waited for so
// far, so the runs go from small to large and the figure shows any growth.
Run worker(const QJsonObject &request) {
    // Written before the clock starts. Each call uses the same file name, so workers must run one
    // after another.
    tonewright::writePrivateFile(file(QStringLiteral("request.json")), QJsonDocument(request).toJson(QJsonDocument::Compact), true);
    QElapsedTimer clock;
    clock.start();
    const auto result = lyrotest::runProcess(LYRO_TONEWRIGHT_EXE, {"--session-vault", file(QStringLiteral("request.json")).toStdString()});
    Run run;
    // Covers the life of the whole process, from its start to its exit, and not just the transfer.
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.exitCode = result.exitCode;
    run.out = result.out;
    run.err = result.err;
    // RUSAGE_CHILDREN counts children that have ended and been waited for, so this must follow
    // runProcess().
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives ru_maxrss in KiB: 131,072 becomes 128 MiB.
    run.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

QJsonObject withToken(QJsonObject request) {
    // The object was passed by value, so the caller's own stays without the key.
    request.insert(QStringLiteral("tokenFile"), file(QStringLiteral("account.token")));
    return request;
}

bool prepared() {
    // Runs once and keeps its result, including a failure. The order matters: the environment and
    // the token file must be in place before the register worker starts, as it inherits the one
    // and reads the other.
    static const bool ready = [] {
        if (!standin().start()) return false;
        qputenv("LYRO_VAULT_ORIGIN", standin().origin().toUtf8());
        qputenv("LYRO_VAULT_CA_FILE", QFile::encodeName(standin().caFile()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", QFile::encodeName(file(QStringLiteral("data"))));
        qputenv("TMPDIR", QFile::encodeName(folder().path()));
        vaulttest::writeBytes(file(QStringLiteral("account.token")), vaulttest::kStandinToken);
        // Enrols the device and names the recipient file that the uploads and BM_BareQtPosts()
        // read later; without it neither could run.
        return worker(withToken({{QStringLiteral("action"), QStringLiteral("register")},
                                 {QStringLiteral("recipientFile"), file(QStringLiteral("recipient.json"))}}))
                   .exitCode == 0;
    }();
    return ready;
}

QString historyOf(qint64 mib) {
    const QString path = file(QStringLiteral("history-%1.bin").arg(mib));
    // Made once for each size and used again, so a repeated run does not pay for filling it.
    if (QFile::exists(path)) return path;
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    QByteArray piece(1048576, Qt::Uninitialized);
    // Room for the archive's magic and headers inside mib MiB.
    const qint64 content = mib * 1048576 - 64;
    for (qint64 done = 0; done < content; done += piece.size()) {
        // Filled anew for each piece, so the file holds no repeated blocks.
        randombytes_buf(piece.data(), static_cast<size_t>(piece.size()));
        // The last piece is cut to what is left: with 64 MiB the first 63 are whole and the last
        // has 1,048,512 bytes.
        out.write(piece.constData(), std::min<qint64>(piece.size(), content - done));
    }
    return path;
}

// Carries the session id from BM_WorkerUpload() to BM_WorkerDownload(), so the upload has to run
// first in the same process.
QString lastSession;

void BM_WorkerUpload(benchmark::State &state) {
    if (!prepared()) return state.SkipWithError("stand-in did not start");
    // Made outside the loop: writing the source file is no part of the upload's time.
    const QString source = historyOf(state.range(0));
    Run run;
    for (auto _ : state) {
        run = worker(withToken({{QStringLiteral("action"), QStringLiteral("upload")},
                                {QStringLiteral("recipientFile"), file(QStringLiteral("recipient.json"))},
                                {QStringLiteral("source"), source},
                                {QStringLiteral("kind"), QStringLiteral("history")},
                                {QStringLiteral("venueId"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                {QStringLiteral("sessionDate"), QStringLiteral("2026-03-14")}}));
        // A failed run leaves before lastSession is set, so no broken id reaches the download.
        if (run.exitCode != 0) return state.SkipWithError(run.err.c_str());
        state.SetIterationTime(run.seconds);
    }
    // Takes all that follows the first ": " and drops the line break: "Sent: abc" with a line end
    // gives "abc". With the sizes in rising order, the session kept at the end is the 512 MiB one.
    lastSession = QString::fromStdString(run.out).section(QStringLiteral(": "), 1).trimmed();
    // The rate is worked out from the manual time; an argument of 64 counts as 67,108,864 bytes
    // for each iteration.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1048576);
    state.counters["worker_peak_rss_MiB"] = run.peakRssMiB;
}

void BM_WorkerDownload(benchmark::State &state) {
    if (!prepared() || lastSession.isEmpty()) return state.SkipWithError("run BM_WorkerUpload first");
    int round = 0;
    Run run;
    for (auto _ : state) {
        // A new folder name for each round, so a download never meets the files of an earlier one.
        const QString out = file(QStringLiteral("down-%1").arg(++round));
        run = worker(withToken({{QStringLiteral("action"), QStringLiteral("download")},
                                {QStringLiteral("sessionId"), lastSession},
                                {QStringLiteral("destination"), out}}));
        if (run.exitCode != 0) return state.SkipWithError(run.err.c_str());
        state.SetIterationTime(run.seconds);
        // Comes after the time was handed over, so deleting the tree costs disk work but does not
        // enter the figure.
        QDir(out).removeRecursively();
    }
    // The 512 is fixed here and not read from the session, so it holds as long as the last upload
    // was the 512 MiB one. Change it together with the arguments at the registrations.
    state.SetBytesProcessed(state.iterations() * 512LL * 1048576);
    state.counters["worker_peak_rss_MiB"] = run.peakRssMiB;
}

// The floor: the same chunk requests, bodies made before the clock starts,
// posted one after another by one network access manager.
void BM_BareQtPosts(benchmark::State &state) {
    if (!prepared()) return state.SkipWithError("stand-in did not start");
    // Just the device id is needed from this file; it goes into the create and chunk bodies.
    const QJsonObject recipient = QJsonDocument::fromJson(vaulttest::readAll(file(QStringLiteral("recipient.json")))).object();
    QNetworkAccessManager network;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(standin().caFile()));
    // Turns the asynchronous post into a blocking call: a local event loop runs until the reply
    // has finished. That keeps one request in flight at a time, while the shared manager can keep
    // the connection open between them.
    const auto post = [&](const QByteArray &body) {
        QNetworkRequest request(QUrl(standin().origin() + QStringLiteral("/vault/")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", QByteArray("Bearer ") + vaulttest::kStandinToken);
        request.setSslConfiguration(tls);
        QNetworkReply *reply = network.post(request, body);
        QEventLoop loop;
        // Connected before the loop starts; the reply can make progress only once events are
        // processed, so the signal is not missed.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray bytes = reply->readAll();
        // The reply belongs to the manager and would otherwise stay in memory until that is
        // destroyed, 513 of them in one round.
        reply->deleteLater();
        return QJsonDocument::fromJson(bytes).object();
    };
    // One buffer serves all chunks, since each body receives an encoded copy. Its 1,048,593 bytes
    // divide by 3, so base64 turns them into exactly 1,398,124 characters.
    QByteArray cipher(1048593, Qt::Uninitialized);
    for (auto _ : state) {
        // The reported time comes from SetIterationTime() alone; the pause keeps the preparation
        // out of the CPU time as well.
        state.PauseTiming();
        // The session has to be created first, because every chunk body carries the id from this
        // reply. The 512 chunks announced here must match the loop below.
        const QString id = post(QJsonDocument(QJsonObject{{QStringLiteral("action"), QStringLiteral("create")},
                                                          {QStringLiteral("bytes"), 512LL * 1048576},
                                                          {QStringLiteral("chunks"), 512},
                                                          {QStringLiteral("deviceId"), recipient.value(QStringLiteral("deviceId"))},
                                                          {QStringLiteral("header"), QStringLiteral("h")},
                                                          {QStringLiteral("kind"), QStringLiteral("history")},
                                                          {QStringLiteral("sessionDate"), QStringLiteral("2026-03-14")},
                                                          {QStringLiteral("venueId"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                                          {QStringLiteral("wrappedKey"), QStringLiteral("w")}})
                                   .toJson(QJsonDocument::Compact))
                               .value(QStringLiteral("sessionId"))
                               .toString();
        // Holds all bodies at once, about 683 MiB of text, so that encoding and JSON work are done
        // before the clock starts.
        std::vector<QByteArray> bodies;
        for (int i = 0; i < 512; ++i) {
            randombytes_buf(cipher.data(), static_cast<size_t>(cipher.size()));
            bodies.push_back(QJsonDocument(QJsonObject{{QStringLiteral("action"), QStringLiteral("chunk")},
                                                       {QStringLiteral("deviceId"), recipient.value(QStringLiteral("deviceId"))},
                                                       {QStringLiteral("index"), i},
                                                       {QStringLiteral("payload"), tonewright::encodeBase64Url(cipher)},
                                                       {QStringLiteral("sessionId"), id}})
                                 .toJson(QJsonDocument::Compact));
        }
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        // Posted in index order from 0 to 511, each one waiting for the reply to the one before.
        for (const QByteArray &body : bodies) post(body);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    // Counts the data before encoding and not the larger base64 text, so the rate can be set
    // beside those of the worker.
    state.SetBytesProcessed(state.iterations() * 512LL * 1048576);
}

// The order of these registrations counts: 64 before 512 keeps the growing peak RSS readable, and
// the uploads before the download leave it a session to fetch.
BENCHMARK(BM_WorkerUpload)->Arg(64)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkerDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareQtPosts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    // Needed before randombytes_buf() is used here; a negative result means the library cannot be
    // used, while 0 and 1 are both fine.
    if (sodium_init() < 0) return 1;
    tonewright::keepChunkMemory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stopped by hand while the application object still exists, since the static server is
    // destroyed only after main() has returned.
    standin().stop();
    return 0;
}
