/*
 * Gives QML tests and benchmarks their surroundings: sample audio and bundle files, documents and
 * sessions, outside tools that read results back, input events and screenshots. Settings and
 * opened links are redirected from construction on, so that a run stays apart from the user's own
 * setup. Objects made here belong to C++ and are kept in two lists, documents in one and the
 * editors and sessions built on them in the other. Many file and tool methods leave the failure
 * text in lastError, to be read after a false result or an empty map.
 */
#include "qml_fixture.h"

#include "bundle/bundle_session.h"
#include "bundle/cdg_frame_provider.h"
#include "cdg_packets.h"
#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "document/batch_session.h"
#include "document/rename_session.h"
#include "example_bundle.h"
#include "dsd_files.h"
#include "id3_bytes.h"
#include "media_fixtures.h"
#include "process.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::vector<std::string> toStd(const QStringList &list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString &item : list) out.push_back(item.toStdString());
    return out;
}

// Text that isn't a JSON object gives an empty map, so a failed tool and a file without tags look
// alike here; lastError holds what the tool printed.
QVariantMap jsonMap(const std::string &text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().toVariantMap();
}

// One Latin-1 text frame of an ID3v2 tag; version 2 has three-letter ids and
// three-byte sizes, which the shared builder does not write.
id3test::Bytes textFrame(const QString &id, const QString &text, int version) {
    // The leading 0 is the encoding byte for Latin-1. Characters outside that set can't be carried
    // by these frames.
    const id3test::Bytes body = id3test::cat({id3test::B({0}), id3test::S(text.toLatin1().toStdString())});
    if (version != 2) return id3test::frame(id.toStdString(), body, version);
    // The size counts the encoding byte and is written high byte first in plain eight-bit bytes: a
    // text of 299 characters makes a body of 300, written as 0, 1, 44.
    const auto size = static_cast<int>(body.size());
    return id3test::cat({id3test::S(id.toStdString()), id3test::B({(size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF}),
                         body});
}

// Prints one JSON object that maps each tag key to a list of strings. ID3 text frames have a text
// attribute, Vorbis comments are already lists, and other values become a single string. An
// unrecognised file or one without tags prints {}.
const char kMutagenScript[] = R"(import json, sys, mutagen
f = mutagen.File(sys.argv[1])
out = {}
for key, value in (f.tags.items() if f is not None and f.tags is not None else []):
    if hasattr(value, "text"):
        out[key] = [str(t) for t in value.text]
    elif isinstance(value, list):
        out[key] = [str(v) for v in value]
    else:
        out[key] = [str(value)]
print(json.dumps(out))
)";

} // namespace

QmlFixture::QmlFixture(QObject *parent) : QObject(parent) {
    // QSettings reads XDG_CONFIG_HOME once per process: set it as well.
    const QString config = dir.filePath(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    // Default QSettings objects build their file name from this path and the two names set below,
    // so all of it has to be in place before the first one is created.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QCoreApplication::setOrganizationName(QStringLiteral("Lyro Tests"));
    QCoreApplication::setApplicationName(QStringLiteral("Panels"));
    // QDesktopServices::openUrl now calls the openUrl slot here, found by its name, and the
    // address is added to opened instead of starting another program. Handlers are registered per
    // scheme for the whole process, so a second fixture takes them over from the first.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    handlersSet = true;
}

QmlFixture::~QmlFixture() {
    release();
    dropDocuments();
}

// Can be called early and again from the destructor, since handlersSet makes the second call do
// nothing. The handlers must be gone before this object is, because QDesktopServices would still
// call it.
void QmlFixture::release() {
    if (!handlersSet) return;
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    handlersSet = false;
}

QObject *QmlFixture::makeDocument(bool persist) {
    auto *document = new AudioDocument(nullptr, persist);
    document->setVolume(0);
    // A parentless object returned to QML from an invokable method would otherwise pass to the
    // JavaScript engine, whose garbage collector could delete it while the fixture still lists it.
    QQmlEngine::setObjectOwnership(document, QQmlEngine::CppOwnership);
    documents.append(document);
    return document;
}

void QmlFixture::dropDocuments() {
    // The list holds QPointers, so a document already deleted elsewhere reads as null, and
    // deleting null does nothing.
    for (const QPointer<AudioDocument> &document : std::as_const(documents)) delete document.data();
    documents.clear();
}

// Takes a plain QObject so that QML can pass what makeDocument returned; an object of another type
// gives null. The editor goes into the same list as the sessions, and dropEditors deletes them
// together.
QObject *QmlFixture::makeEditor(QObject *document) {
    auto *audio = qobject_cast<AudioDocument *>(document);
    if (!audio) return nullptr;
    auto *editor = new AudioEditor(audio);
    QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
    editors.append(editor);
    return editor;
}

void QmlFixture::dropEditors() {
    // Newest first: a session may borrow one made before it.
    for (auto it = editors.crbegin(); it != editors.crend(); ++it) delete it->data();
    editors.clear();
}

QObject *QmlFixture::makeBundleSession() {
    auto *session = new BundleSession(cdgProvider);
    QQmlEngine::setObjectOwnership(session, QQmlEngine::CppOwnership);
    editors.append(session);
    return session;
}

QObject *QmlFixture::makeBatchSession(QObject *document) {
    auto *audio = qobject_cast<AudioDocument *>(document);
    if (!audio) return nullptr;
    auto *session = new BatchSession(audio);
    QQmlEngine::setObjectOwnership(session, QQmlEngine::CppOwnership);
    editors.append(session);
    return session;
}

// Needs a batch session that already exists, which therefore stands earlier in editors; walking
// the list backwards deletes the rename session before the one it was given.
QObject *QmlFixture::makeRenameSession(QObject *document, QObject *batch) {
    auto *audio = qobject_cast<AudioDocument *>(document);
    auto *batchSession = qobject_cast<BatchSession *>(batch);
    if (!audio || !batchSession) return nullptr;
    auto *session = new RenameSession(audio, batchSession);
    QQmlEngine::setObjectOwnership(session, QQmlEngine::CppOwnership);
    editors.append(session);
    return session;
}

bool QmlFixture::makeExampleBundle(const QString &folder, int captureChannels) {
    lastError.clear();
    bundletest::ExampleOptions options;
    options.captureChannels = captureChannels;
    if (bundletest::makeExampleBundle(folder, options)) return true;
    lastError = QStringLiteral("the example bundle could not be made in ") + folder;
    return false;
}

// Takes the karaoke-cdg entry out of the manifest and then deletes the file it named. The path has
// to be noted during the edit, as the entry is gone afterwards. The manifest is changed first, so
// a false result can leave it already edited.
bool QmlFixture::removeBundleCdg(const QString &folder) {
    lastError.clear();
    const QDir root(folder);
    QString cdgPath;
    const bool edited = bundletest::editJson(root.filePath(QStringLiteral("manifest.json")), [&](QJsonObject &manifest) {
        QJsonArray kept;
        for (const QJsonValue &asset : manifest.value(QStringLiteral("originalAssets")).toArray()) {
            if (asset.toObject().value(QStringLiteral("role")).toString() == QStringLiteral("karaoke-cdg"))
                cdgPath = asset.toObject().value(QStringLiteral("bundlePath")).toString();
            else
                kept.append(asset);
        }
        // QJsonArray is a value type: kept is a separate array and takes effect only once it is
        // inserted back.
        manifest.insert(QStringLiteral("originalAssets"), kept);
    });
    if (!edited || cdgPath.isEmpty() || !QFile::remove(root.filePath(cdgPath))) {
        lastError = QStringLiteral("the CD+G graphics could not be taken out of ") + folder;
        return false;
    }
    return true;
}

bool QmlFixture::uncaptureBundleTrack(const QString &folder, const QString &id) {
    lastError.clear();
    bool found = false;
    const bool edited =
        bundletest::editJson(QDir(folder).filePath(QStringLiteral("manifest.json")), [&](QJsonObject &manifest) {
            QJsonArray tracks = manifest.value(QStringLiteral("tracks")).toArray();
            for (qsizetype i = 0; i < tracks.size(); ++i) {
                QJsonObject track = tracks.at(i).toObject();
                if (track.value(QStringLiteral("id")).toString() != id) continue;
                // The track is a copy of the array's element, and tracks a copy of the manifest's
                // array, so the change needs both the replace here and the insert after the loop.
                // The loop runs on after a match, so every track with this id is changed.
                track.insert(QStringLiteral("captured"), false);
                tracks.replace(i, track);
                found = true;
            }
            manifest.insert(QStringLiteral("tracks"), tracks);
        });
    if (!edited || !found) lastError = QStringLiteral("no track ") + id + QStringLiteral(" in ") + folder;
    return edited && found;
}

// Neither number may be negative: count becomes a size_t, where -1 would turn into a huge packet
// count.
bool QmlFixture::writeCdgStream(const QString &target, int seed, int count) {
    const auto packets = lyrotest::cdg::judgeStream(static_cast<std::uint32_t>(seed), static_cast<std::size_t>(count));
    return writeBytes(target, lyrotest::cdg::bytes(packets));
}

// Compares the picture on screen, pixel by pixel, with the same frame decoded by ffmpeg. An empty
// string means they match; otherwise the text names the first obstacle or difference. The
// comparison is exact, so the picture has to be painted at twice its size, 600 x 432, and the
// checks before it rule out scaling and smoothing.
QString QmlFixture::matchCdgFrame(QObject *image, const QString &cdgPath, int frame, const QString &name) {
    constexpr int kWidth = 300;
    constexpr int kHeight = 216;
    const auto *item = qobject_cast<QQuickItem *>(image);
    if (!item || !item->window()) return QStringLiteral("the image has no window");
    const qreal paintedWidth = item->property("paintedWidth").toReal();
    const qreal paintedHeight = item->property("paintedHeight").toReal();
    if (paintedWidth != 2 * kWidth || paintedHeight != 2 * kHeight)
        return QStringLiteral("the picture is painted at %1 x %2").arg(paintedWidth).arg(paintedHeight);
    // The picture is taken to be centred in its item: in an item 800 wide, its left edge lies (800
    // - 600) / 2 = 100 from the item's edge.
    const QPointF corner = item->mapToScene(
        QPointF((item->width() - paintedWidth) / 2, (item->height() - paintedHeight) / 2));
    if (corner.x() != std::round(corner.x()) || corner.y() != std::round(corner.y()))
        return QStringLiteral("the picture starts between pixels, at %1, %2").arg(corner.x()).arg(corner.y());
    const QImage whole = item->window()->grabWindow();
    // The copy below counts device pixels while corner is in scene units; the two agree only at a
    // ratio of 1.
    if (whole.devicePixelRatio() != 1) return QStringLiteral("the window is scaled");
    const QImage shot = whole.copy(qRound(corner.x()), qRound(corner.y()), 2 * kWidth, 2 * kHeight)
                            .convertToFormat(QImage::Format_RGB32);
    // Saved before the comparison, so a mismatch leaves its picture behind too.
    const QString target = shotPath(name);
    if (!target.isEmpty() && !shot.save(target)) return QStringLiteral("the screenshot could not be written");

    // Passthrough keeps ffmpeg from repeating or dropping frames. The comma inside eq() is escaped
    // because a bare one would separate two filters.
    const lyrotest::ProcessResult decoded = lyrotest::runProcess(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", cdgPath.toStdString(), "-fps_mode", "passthrough", "-vf",
                            "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", "-pix_fmt", "rgb24",
                            "-f", "rawvideo", "-"});
    // One frame is 300 * 216 * 3 = 194,400 bytes. The size is checked as well as the exit code
    // because a frame number past the end of the stream can yield no bytes without an error.
    if (decoded.exitCode != 0 || decoded.out.size() != std::size_t{kWidth} * kHeight * 3)
        return QStringLiteral("ffmpeg gave %1 bytes: %2")
            .arg(decoded.out.size())
            .arg(QString::fromStdString(decoded.err));
    int differing = 0;
    QString first;
    for (int y = 0; y < 2 * kHeight; ++y) {
        for (int x = 0; x < 2 * kWidth; ++x) {
            // Halving both coordinates maps each 2 x 2 block on screen to one decoded pixel: x =
            // 5, y = 3 reads column 2 of row 1, at byte (1 * 300 + 2) * 3 = 906.
            const std::size_t at = (static_cast<std::size_t>(y / 2) * kWidth + static_cast<std::size_t>(x / 2)) * 3;
            const QRgb want = qRgb(static_cast<unsigned char>(decoded.out[at]),
                                   static_cast<unsigned char>(decoded.out[at + 1]),
                                   static_cast<unsigned char>(decoded.out[at + 2]));
            const QRgb got = shot.pixel(x, y);
            // Whole values can be compared because both sides are opaque: qRgb sets full alpha,
            // and so does pixel() on an RGB32 image.
            if (got == want) continue;
            // Only the first difference is described; the others are just counted.
            if (differing++ == 0)
                first = QStringLiteral("at %1, %2 the picture has %3 and frame %4 has %5")
                            .arg(x)
                            .arg(y)
                            .arg(got & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                            .arg(frame)
                            .arg(want & 0xFFFFFF, 6, 16, QLatin1Char('0'));
        }
    }
    if (differing == 0) return {};
    return QStringLiteral("%1 pixels differ; first %2").arg(differing).arg(first);
}

bool QmlFixture::keepWithShots(const QString &file, const QString &name) const {
    const QString target = shotPath(name);
    if (target.isEmpty()) return true;
    // QFile::copy refuses to overwrite, so a file left from an earlier run is removed first.
    QFile::remove(target);
    return QFile::copy(file, target);
}

QString QmlFixture::path(const QString &name) const { return dir.filePath(name); }

QUrl QmlFixture::url(const QString &file) const { return QUrl::fromLocalFile(file); }

// The -y flag lets ffmpeg overwrite its target without asking. lastError is replaced on success
// too, so the return value decides.
bool QmlFixture::ffmpeg(const QStringList &args) {
    QStringList all{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    all << args;
    const lyrotest::ProcessResult result = lyrotest::runProcess("/usr/bin/ffmpeg", toStd(all));
    lastError = QString::fromStdString(result.err);
    return result.exitCode == 0;
}

// Unlike ffmpeg(), this leaves lastError alone; the caller gets the exit code and both output
// streams in the map.
QVariantMap QmlFixture::run(const QString &program, const QStringList &args) {
    const lyrotest::ProcessResult result = lyrotest::runProcess(program.toStdString(), toStd(args));
    return {{QStringLiteral("exitCode"), result.exitCode},
            {QStringLiteral("out"), QString::fromStdString(result.out)},
            {QStringLiteral("err"), QString::fromStdString(result.err)}};
}

// Returns just the "format" object of ffprobe's answer, which is an empty map when the file can't
// be read.
QVariantMap QmlFixture::ffprobe(const QString &file) {
    const lyrotest::ProcessResult result = lyrotest::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format", "-of", "json", file.toStdString()});
    lastError = QString::fromStdString(result.err);
    return jsonMap(result.out).value(QStringLiteral("format")).toMap();
}

QVariantMap QmlFixture::mutagen(const QString &file) {
    const lyrotest::ProcessResult result = lyrotest::python3(kMutagenScript, {file.toStdString()});
    lastError = QString::fromStdString(result.err);
    return jsonMap(result.out);
}

// Replaces an existing target. A short write also returns false, but only a failed open sets
// lastError here.
bool QmlFixture::writeBytes(const QString &target, const std::vector<unsigned char> &bytes) {
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lastError = out.errorString();
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    return out.write(reinterpret_cast<const char *>(bytes.data()), size) == size;
}

// Writes a new tag followed by the audio file's bytes unchanged, so a tag already in that file
// stays behind the new one. A QVariantMap is sorted and holds one value per key: TPE1 and TIT2 are
// written as TIT2, TPE1, whatever the order given.
bool QmlFixture::spliceId3(const QString &target, int version, const QVariantMap &frames, const QString &audioPath) {
    QFile audio(audioPath);
    if (!audio.open(QIODevice::ReadOnly)) {
        lastError = audio.errorString();
        return false;
    }
    const QByteArray audioBytes = audio.readAll();
    id3test::Bytes body;
    for (auto it = frames.constBegin(); it != frames.constEnd(); ++it)
        body = id3test::cat({body, textFrame(it.key(), it.value().toString(), version)});
    id3test::Bytes bytes = id3test::tag(version, body, 64);
    bytes.insert(bytes.end(), audioBytes.begin(), audioBytes.end());
    return writeBytes(target, bytes);
}

// The list form keeps the caller's frame order and allows the same id twice, neither of which a
// map can do. A malformed pair returns before the target is opened, so an existing file there
// stays as it was.
bool QmlFixture::spliceId3Frames(const QString &target, int version, const QVariantList &frames,
                                 const QString &audioPath) {
    QFile audio(audioPath);
    if (!audio.open(QIODevice::ReadOnly)) {
        lastError = audio.errorString();
        return false;
    }
    const QByteArray audioBytes = audio.readAll();
    id3test::Bytes body;
    for (const QVariant &entry : frames) {
        const QVariantList pair = entry.toList();
        if (pair.size() != 2) {
            lastError = QStringLiteral("each frame is [id, text]");
            return false;
        }
        body = id3test::cat({body, textFrame(pair.at(0).toString(), pair.at(1).toString(), version)});
    }
    id3test::Bytes bytes = id3test::tag(version, body, 64);
    bytes.insert(bytes.end(), audioBytes.begin(), audioBytes.end());
    return writeBytes(target, bytes);
}

bool QmlFixture::writeDff(const QString &target, const QString &title, const QString &artist) {
    lyrotest::DffSpec spec;
    // An empty title or artist leaves the value DffSpec starts with, rather than writing an empty
    // text.
    if (!title.isEmpty()) spec.title = title.toStdString();
    if (!artist.isEmpty()) spec.artist = artist.toStdString();
    return writeBytes(target, lyrotest::buildDff(spec));
}

bool QmlFixture::writeTaggedDff(const QString &target, const QString &title, const QString &artist,
                                const QString &id3Title) {
    lyrotest::DffSpec spec;
    spec.dsdBytes = 705600;
    if (!title.isEmpty()) spec.title = title.toStdString();
    if (!artist.isEmpty()) spec.artist = artist.toStdString();
    if (!id3Title.isEmpty()) {
        spec.id3Place = lyrotest::Id3Place::Root;
        // Encoding byte 3 marks UTF-8, which ID3v2.4 allows, so this title can hold characters
        // that textFrame can't.
        const id3test::Bytes body = id3test::cat({id3test::B({3}), id3test::S(id3Title.toUtf8().toStdString())});
        spec.id3 = id3test::tag(4, id3test::frame("TIT2", body, 4));
    }
    return writeBytes(target, lyrotest::buildDff(spec));
}

bool QmlFixture::writeDsf(const QString &target) { return writeBytes(target, lyrotest::buildDsf()); }

// Sends text as an input method does while composing: it is shown in the field but isn't part of
// its content until commit().
void QmlFixture::preedit(QObject *item, const QString &text) {
    QInputMethodEvent event(text, {});
    QCoreApplication::sendEvent(item, &event);
}

// The event's own preedit text is empty, so it ends a running composition as it inserts the text.
void QmlFixture::commit(QObject *item, const QString &text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(item, &event);
}

// The direction belongs to the whole application and stays set for later tests until it is changed
// back.
void QmlFixture::setRightToLeft(bool rightToLeft) {
    QGuiApplication::setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

// Returns the earlier value so that the caller can put it back. An unset variable comes back as an
// empty string, the same as an empty one.
QString QmlFixture::setEnvironment(const QString &name, const QString &value) {
    const QString before = qEnvironmentVariable(name.toLocal8Bit().constData());
    qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
    return before;
}

// An empty result means that LYRO_SHOT_DIR names no folder and no pictures are wanted;
// keepWithShots and saveItemShot count that as success.
QString QmlFixture::shotPath(const QString &name) const {
    const QString folder = qEnvironmentVariable("LYRO_SHOT_DIR");
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

bool QmlFixture::saveItemShot(QObject *item, const QString &name) const {
    const auto *quickItem = qobject_cast<QQuickItem *>(item);
    if (!quickItem || !quickItem->window()) return false;
    const QString target = shotPath(name);
    if (target.isEmpty()) return true;
    // A child item's own grab is cropped at its place in its parent, not in
    // the window, so the window is grabbed and cut here.
    const QImage whole = quickItem->window()->grabWindow();
    const QRectF place = quickItem->mapRectToScene(QRectF(0, 0, quickItem->width(), quickItem->height()));
    const qreal ratio = whole.devicePixelRatio();
    // Scene units are scaled to the grabbed image's pixels: at a ratio of 2, an item of 100 x 50
    // at (10, 20) is cut out as 200 x 100 at (20, 40).
    const QRect pixels(qRound(place.x() * ratio), qRound(place.y() * ratio), qRound(place.width() * ratio),
                       qRound(place.height() * ratio));
    return whole.copy(pixels).save(target);
}

void QmlFixture::openUrl(const QUrl &url) { opened.append(url); }
