// The CD+G image provider: what QML gets for any id, that a reader never sees
// a half-written picture, and that the refresh helper copies a picture only
// when the renderer made a new one.
#include "bundle/cdg_frame_provider.h"

#include "bundle/cdg_renderer.h"
#include "cdg_packets.h"
#include "media_fixtures.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace cdg = lyrotest::cdg;
using lyro::core::CdgRenderer;

namespace {

// Makes a picture of the full screen size in the byte order samePixels() insists on. The fill goes
// through QColor because the integer overload of fill() stores a raw pixel value, and a QRgb does
// not have the byte layout of Format_RGBA8888.
QImage solid(QRgb colour) {
    QImage image(CdgRenderer::kWidth, CdgRenderer::kHeight, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgba(colour));
    return image;
}

// Compares every pixel's four bytes with those of the top left one, so rows from two different
// pictures give false. A null image has no rows to compare and gives true, so callers must test
// isNull() themselves.
bool isSolid(const QImage &image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const uchar *first = rgba.constScanLine(0);
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x)
            if (std::memcmp(rgba.constScanLine(y) + 4 * x, first, 4) != 0) return false;
    return true;
}

// Wants exactly the renderer's layout and converts nothing: a null picture or one in another
// format is a mismatch, even if it would look the same.
bool samePixels(const QImage &image, const std::uint8_t *rgba) {
    // This check has to come first, as it keeps the row comparison below inside both buffers.
    if (image.format() != QImage::Format_RGBA8888 || image.width() != CdgRenderer::kWidth ||
        image.height() != CdgRenderer::kHeight)
        return false;
    // Going row by row means QImage's own line stride need not equal kRowBytes.
    for (int y = 0; y < image.height(); ++y)
        if (std::memcmp(image.constScanLine(y), rgba + static_cast<std::size_t>(y) * CdgRenderer::kRowBytes,
                        CdgRenderer::kRowBytes) != 0)
            return false;
    return true;
}

TEST(CdgFrameProvider, IsAPlainImageProviderWithANullPictureAtFirst) {
    CdgFrameProvider provider;
    EXPECT_EQ(provider.imageType(), QQmlImageProviderBase::Image);
    EXPECT_EQ(provider.flags(), QQmlImageProviderBase::Flags());
    // Starts out non-empty on purpose: a default QSize is already empty and would hide a provider
    // that never writes the size.
    QSize size(5, 5);
    const QImage image = provider.requestImage(QStringLiteral("frame/0"), &size, QSize(300, 216));
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(size.isEmpty());
    // A caller may pass no size pointer, so the provider must check it before writing.
    EXPECT_TRUE(provider.requestImage(QStringLiteral("frame/1"), nullptr, QSize()).isNull());
}

TEST(CdgFrameProvider, AnyIdGivesTheCurrentPictureAtItsOwnSize) {
    CdgFrameProvider provider;
    provider.setFrame(solid(qRgba(255, 0, 0, 255)));
    // The second picture replaces the first before anyone asks, so blue is the right answer for
    // every id below, "frame/1" included.
    provider.setFrame(solid(qRgba(0, 0, 255, 255)));
    for (const QString &id : {QStringLiteral("frame/1"), QStringLiteral("frame/2"), QStringLiteral("frame/999"),
                              QString(), QStringLiteral("anything")}) {
        SCOPED_TRACE(id.toStdString());
        QSize size;
        // The requested size of 10 x 10 must have no effect: the picture is neither scaled nor
        // reported as smaller.
        const QImage image = provider.requestImage(id, &size, QSize(10, 10));
        EXPECT_EQ(size, QSize(300, 216));
        ASSERT_EQ(image.size(), QSize(300, 216));
        EXPECT_EQ(image.pixel(150, 100), qRgba(0, 0, 255, 255));
    }
}

TEST(CdgFrameProvider, AHandedOutPictureKeepsItsPixels) {
    CdgFrameProvider provider;
    QImage red = solid(qRgba(255, 0, 0, 255));
    provider.setFrame(red);
    // QImage shares its pixels between copies, so this picture stays red only if setFrame() swaps
    // in another image and never paints into the shared one.
    const QImage handedOut = provider.requestImage(QStringLiteral("frame/1"), nullptr, QSize());
    provider.setFrame(solid(qRgba(0, 255, 0, 255)));
    red.fill(Qt::black); // the caller's own image is its own business too
    EXPECT_EQ(handedOut.pixel(7, 7), qRgba(255, 0, 0, 255));
    EXPECT_TRUE(isSolid(handedOut));
    EXPECT_EQ(provider.requestImage(QStringLiteral("frame/2"), nullptr, QSize()).pixel(7, 7), qRgba(0, 255, 0, 255));
}

TEST(CdgFrameProvider, AReaderThreadSeesOnlyWholePictures) {
    CdgFrameProvider provider;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    // The thread only counts what goes wrong and the main thread judges after the join. The
    // provider and the atomics are declared earlier, so they outlive the captures by reference.
    std::thread reader([&] {
        while (!done.load()) {
            QSize size;
            const QImage image = provider.requestImage(QStringLiteral("frame/1"), &size, QSize());
            // Until the first setFrame() the picture is null with size 0 x 0, while an untouched
            // QSize is -1 x -1. A provider that forgets to report the size is therefore counted
            // here too.
            if (image.size() != size) ++torn;
            if (!image.isNull() && !isSolid(image)) ++torn;
            // Raised after both checks, so a counted read is a fully checked one.
            ++reads;
        }
    });
    // Neighbouring pictures differ in colour, so a mix of two of them cannot pass isSolid(). The
    // last round has i = 9999, which is odd, so blue is what remains at the end.
    const QRgb colours[2] = {qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255)};
    for (int i = 0; i < 10000; ++i) provider.setFrame(solid(colours[i % 2]));
    // The reader gets at least a few looks at a settled picture too.
    while (reads.load() < 3) std::this_thread::yield();
    // The flag must be set before join(), or the reader would loop forever and the join would
    // never return.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(provider.requestImage(QString(), nullptr, QSize()).pixel(0, 0), colours[1]);
}

// One span over the whole 11 s, so the playhead time and the source time are the same number.
const tonewright::EditList kWholeSong{{0, 11000}};

// A red screen from the start, a white tile at 1 s, blue everywhere at 10 s.
void loadSong(const lyrotest::TempDir &dir, CdgRenderer &renderer) {
    // The low table covers colours 0 to 7, and the entries left at zero become black. Colour 15 is
    // not in it and keeps the white of the starting palette, which the tile uses.
    std::array<std::array<std::uint8_t, 2>, 8> low{};
    low[1] = cdg::colourBytes(15, 0, 0);
    low[2] = cdg::colourBytes(0, 0, 15);
    // At 300 packets a second, 3300 packets last 11 s: packet 300 starts at 1 s and packet 3000 at
    // 10 s. Empty packets only pass the time.
    std::vector<cdg::Packet> packets(3300, cdg::empty());
    packets[0] = cdg::colourTable(false, low);
    packets[1] = cdg::memoryPreset(1);
    // Row 5, column 5 covers x 30 to 35 and y 60 to 71, which is why the tests look at pixel (32,
    // 65).
    packets[300] = cdg::solidTile(15, 5, 5);
    packets[3000] = cdg::memoryPreset(2);
    lyrotest::writeFile(dir / "s.cdg", cdg::bytes(packets));
    ASSERT_TRUE(renderer.load((dir / "s.cdg").string()));
}

TEST(CdgFrameProvider, RefreshCopiesAPictureOnlyWhenTheRendererMadeANewOne) {
    lyrotest::TempDir dir;
    CdgRenderer renderer;
    CdgFrameProvider provider;
    loadSong(dir, renderer);
    std::int64_t last = -1; // a new bundle: the first picture always goes out
    ASSERT_TRUE(tonewright::refreshCdgPicture(renderer, kWholeSong, 100, last, provider));
    EXPECT_EQ(last, static_cast<std::int64_t>(renderer.frameCounter()));
    const QImage first = provider.requestImage(QString(), nullptr, QSize());
    EXPECT_TRUE(samePixels(first, renderer.frame()));
    EXPECT_EQ(first.pixel(0, 0), qRgba(255, 0, 0, 255));

    struct Step {
        qint64 playheadMs;
        bool copies;
        QRgb at32And65;
    };
    // Each step starts from the state the one before it left, so the order matters. At 999 ms
    // packets 0 to 299 have run and the tile is still one packet away. Going from 10000 back to
    // 2000 counts as a new picture although the same one was shown earlier.
    const Step steps[] = {
        {500, false, qRgba(255, 0, 0, 255)},      // the same picture
        {999, false, qRgba(255, 0, 0, 255)},
        {1500, true, qRgba(255, 255, 255, 255)},  // the tile
        {9000, false, qRgba(255, 255, 255, 255)},
        {10000, true, qRgba(0, 0, 255, 255)},     // the playhead is in milliseconds
        {2000, true, qRgba(255, 255, 255, 255)},  // back before the blue screen
        {2000, false, qRgba(255, 255, 255, 255)},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.playheadMs);
        // Copies that share pixels also share a cacheKey, so the key stays the same for as long as
        // the provider holds the same image.
        const qint64 before = provider.requestImage(QString(), nullptr, QSize()).cacheKey();
        const std::int64_t lastBefore = last;
        EXPECT_EQ(tonewright::refreshCdgPicture(renderer, kWholeSong, s.playheadMs, last, provider), s.copies);
        EXPECT_EQ(last, static_cast<std::int64_t>(renderer.frameCounter()));
        const QImage now = provider.requestImage(QString(), nullptr, QSize());
        EXPECT_EQ(now.cacheKey() != before, s.copies) << "a copy is a new image, no copy leaves the old one";
        EXPECT_EQ(last != lastBefore, s.copies);
        EXPECT_TRUE(samePixels(now, renderer.frame()));
        EXPECT_EQ(now.pixel(32, 65), s.at32And65);
    }
    // The first picture is a copy of its own: later renders never reached it.
    EXPECT_EQ(first.pixel(32, 65), qRgba(255, 0, 0, 255));
    EXPECT_TRUE(isSolid(first));
}

TEST(CdgFrameProvider, RefreshWithACounterAlreadySeenCopiesNothing) {
    lyrotest::TempDir dir;
    CdgRenderer renderer;
    CdgFrameProvider provider;
    loadSong(dir, renderer);
    // Brings the renderer to 500 ms beforehand, so the refresh below has no packet left to run and
    // finds the counter it was given.
    ASSERT_TRUE(renderer.renderTo(0.5));
    std::int64_t last = static_cast<std::int64_t>(renderer.frameCounter());
    EXPECT_FALSE(tonewright::refreshCdgPicture(renderer, kWholeSong, 500, last, provider));
    // The counter alone decides, not whether the provider holds anything: a provider that is still
    // empty stays empty unless the caller starts from -1.
    EXPECT_TRUE(provider.requestImage(QString(), nullptr, QSize()).isNull());
}

TEST(CdgFrameProvider, RefreshShowsTheSourceTimeThatPlaysAtThePlayhead) {
    lyrotest::TempDir dir;
    CdgRenderer renderer;
    CdgFrameProvider provider;
    loadSong(dir, renderer);
    struct Case {
        const char *name;
        tonewright::EditList spans;
        qint64 playheadMs;
        QRgb at32And65;
    };
    // The playhead walks through the spans in list order. In the gap case 1500 ms uses up the 1000
    // ms of the first span and goes 500 ms into the second: 5000 + 500 = 5500, where the tile is
    // on screen.
    const Case cases[] = {
        {"the first 10 s cut: playhead 0 is source 10 s", {{10000, 11000}}, 0, qRgba(0, 0, 255, 255)},
        {"a gap: output 1.5 s is source 5.5 s", {{0, 1000}, {5000, 11000}}, 1500, qRgba(255, 255, 255, 255)},
        {"spans out of order: output 1.5 s is source 0.5 s", {{10000, 11000}, {0, 1000}}, 1500,
         qRgba(255, 0, 0, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 forces a copy in each case, although all of them share one renderer and
        // one provider.
        std::int64_t last = -1;
        ASSERT_TRUE(tonewright::refreshCdgPicture(renderer, c.spans, c.playheadMs, last, provider));
        EXPECT_EQ(provider.requestImage(QString(), nullptr, QSize()).pixel(32, 65), c.at32And65);
    }
}

TEST(CdgFrameProvider, QmlImagesLoadTheCurrentPictureThroughTheEngine) {
    // Must come before QGuiApplication is built, as that is when the platform plugin is chosen.
    // Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "cdg_frame_provider_test";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    auto *provider = new CdgFrameProvider; // the engine owns it from here
    provider->setFrame(solid(qRgba(10, 20, 30, 255)));
    engine.addImageProvider(QStringLiteral("cdg"), provider);
    QQmlComponent component(&engine);
    // Loading synchronously finishes inside create(), so the status can be read straight
    // afterwards without running an event loop.
    component.setData("import QtQuick\n"
                      "Image { source: \"image://cdg/frame/41\"; cache: false; asynchronous: false }\n",
                      QUrl());
    // The caller owns the created object. Declared after the engine, it is also destroyed before
    // it.
    std::unique_ptr<QObject> image(component.create());
    ASSERT_TRUE(image) << component.errorString().toStdString();
    EXPECT_EQ(image->property("status").toInt(), 1) << "Image.Ready";
    EXPECT_EQ(image->property("sourceSize").toSize(), QSize(300, 216));
}

} // namespace
