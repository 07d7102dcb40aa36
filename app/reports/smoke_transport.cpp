/*
 * Takes playback through play, pause, resume, jog and stop, then tries the font and contrast
 * settings on the stopped document. Each phase returns until its condition or wait is met, records
 * its checks, triggers the next action and moves on, so the effect is judged on a later tick.
 * `run.savedValue` carries the pause position from phase 3 to phases 4 and 5. The last phase
 * restores the settings before it shrinks the window for phase 8.
 */
#include "reports/smoke_transport.h"

#include "document/audio_document.h"
#include "reports/smoke_run.h"

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace tonewright {

namespace {

const QString kLength = QStringLiteral("audioLength");

int fontSetting(const AudioDocument &document) {
    return document.settingsMap().value(QStringLiteral("fontAdjustment")).toInt();
}

int lengthPixelSize(SmokeRun &run) {
    const QVariant font = smokeControlProperty(run, kLength, "font");
    return font.isValid() ? font.value<QFont>().pixelSize() : -1;
}

// The setting and the size on screen must agree, so a stored value that never reached the text
// fails. The pairs used here follow 12 plus the setting: 4 gives 16, 6 gives 18.
bool fontIs(SmokeRun &run, int setting, int pixels) {
    return fontSetting(run.document) == setting && lengthPixelSize(run) == pixels;
}

// The direct connection runs the method before this returns; a missing control is skipped.
void invokeOn(QObject *control, const char *method) {
    if (control) QMetaObject::invokeMethod(control, method, Qt::DirectConnection);
}

// Phase and clock change together, because phases such as 4 and 6 measure their wait from this
// restart.
void moveTo(SmokeRun &run, int phase) {
    run.phase = phase;
    run.elapsed.restart();
}

// Playback that never passes 300 or never yields a spectrum records nothing here and leaves the
// run to its time-out.
void playing(SmokeRun &run) {
    AudioDocument &document = run.document;
    if (!document.playing() || document.position() <= 300 || !document.isSpectrumAvailable()) return;
    const QVariantList bands = document.bandLevels();
    double largest = 0;
    // Starting at 0 makes an empty or silent list fail the check for a level above 0.
    for (const QVariant &band : bands) largest = std::max(largest, band.toDouble());
    smokeCheck(run, "realSpectrum", run.decodedBuffers > 0 && largest > 0 && bands.size() == 24);
    smokeCheck(run, "playbackAdvanced", true);
    smokeReportScreenshot(run, QStringLiteral("playing"));
    smokeClick(run, QStringLiteral("transportButton"));
    // Read after the click that pauses, so phase 4 compares with the position at the pause.
    run.savedValue = document.position();
    moveTo(run, 4);
}

void paused(SmokeRun &run) {
    // The wait is far longer than the drift of 30 allowed below, so playback that kept running
    // would show.
    if (run.elapsed.elapsed() <= 350) return;
    AudioDocument &document = run.document;
    smokeCheck(run, "pausePreservesPosition",
               document.paused() && std::llabs(document.position() - run.savedValue) <= 30);
    smokeReportScreenshot(run, QStringLiteral("paused"));
    smokeClick(run, QStringLiteral("transportButton"));
    moveTo(run, 5);
}

void resumed(SmokeRun &run) {
    // Paused at 320, for instance, the position must exceed 470 before resuming counts.
    if (!run.document.playing() || run.document.position() <= run.savedValue + 150) return;
    smokeCheck(run, "resumeAdvances", true);
    auto *slider = qobject_cast<QQuickItem *>(smokeFindControl(run, QStringLiteral("jogSlider")));
    if (!slider) {
        smokeReportFinish(run, false, QStringLiteral("Jog slider missing."));
        return;
    }
    // A click at 0.55 of the width should land well past the 0.4 of the duration that phase 6 asks
    // for; on 8000 that is about 4400 against 3200.
    const QPoint point = slider->mapToScene(QPointF(slider->width() * 0.55, slider->height() * 0.5)).toPoint();
    QTest::mousePress(run.window, Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseRelease(run.window, Qt::LeftButton, Qt::NoModifier, point);
    moveTo(run, 6);
}

void jogged(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    AudioDocument &document = run.document;
    smokeCheck(run, "jogPointerSeek", document.seekable() && static_cast<double>(document.position()) > 0.4 * static_cast<double>(document.duration()));
    if (auto *slider = qobject_cast<QQuickItem *>(smokeFindControl(run, QStringLiteral("jogSlider"))))
        slider->forceActiveFocus();
    // Noted just before the key, so the step of at least 500 is measured from here and not from
    // the pointer's jump.
    const qint64 noted = document.position();
    reportKeyClick(run.window, Qt::Key_Right);
    smokeCheck(run, "jogKeyboardSeek", document.position() >= noted + 500);
    smokeCheck(run, "audioLengthAvailable",
               smokeControlProperty(run, kLength, "text").toString() == QLatin1String("0:08"));
    smokeClick(run, QStringLiteral("stopButton"));
    moveTo(run, 7);
}

void fontsAndContrast(SmokeRun &run) {
    AudioDocument &document = run.document;
    // Waits for a full stop: neither playing nor paused, and back at 0.
    if (document.playing() || document.paused() || document.position() != 0) return;
    smokeCheck(run, "stopResetsPosition", true);
    smokeCheck(run, "spectrumIdle", !document.isSpectrumAvailable());
    smokeCheck(run, "fontDefaultFourPixelsHigher", fontIs(run, 4, 16));

    QObject *settings = smokeFindControl(run, QStringLiteral("settingsPanel"));
    invokeOn(settings, "open");
    {
        const QVariant from = smokeControlProperty(run, QStringLiteral("fontAdjustmentSlider"), "from");
        const QVariant to = smokeControlProperty(run, QStringLiteral("fontAdjustmentSlider"), "to");
        smokeCheck(run, "fontPreferenceRangeVisible",
                   from.isValid() && from.toDouble() == -4 && to.isValid() && to.toDouble() == 12 &&
                       smokeControlProperty(run, QStringLiteral("fontAdjustmentValue"), "text").toString() ==
                           QLatin1String("+4 px"));
    }
    smokeReportScreenshot(run, QStringLiteral("settings"));
    invokeOn(settings, "close");

    // One step is 2 px: the setting goes from 4 to 6 and the text from 16 to 18, and zooming out
    // must undo exactly that.
    smokeStandardKeyClick(run, QKeySequence::ZoomIn);
    QTest::qWait(80);
    smokeCheck(run, "fontZoomInTwoPixels", fontIs(run, 6, 18));
    smokeStandardKeyClick(run, QKeySequence::ZoomOut);
    QTest::qWait(80);
    smokeCheck(run, "fontZoomOutTwoPixels", fontIs(run, 4, 16));

    // The slider's two ends are set through the document, giving 24 px at 12 and 8 px at -4.
    document.setSetting(QStringLiteral("fontAdjustment"), 12);
    QTest::qWait(80);
    invokeOn(settings, "open");
    QTest::qWait(80);
    smokeCheck(run, "fontMaximumAppliedAcrossUi",
               lengthPixelSize(run) == 24 &&
                   smokeControlProperty(run, QStringLiteral("fontAdjustmentValue"), "text").toString() ==
                       QLatin1String("+12 px"));
    smokeReportScreenshot(run, QStringLiteral("font-maximum"));
    invokeOn(settings, "close");

    document.setSetting(QStringLiteral("fontAdjustment"), -4);
    QTest::qWait(80);
    smokeCheck(run, "fontMinimumAppliedAcrossUi", lengthPixelSize(run) == 8);
    // Back to the default, since later layout checks read this setting.
    document.setSetting(QStringLiteral("fontAdjustment"), 4);
    QTest::qWait(80);

    document.setSetting(QStringLiteral("increasedContrast"), true);
    smokeReportScreenshot(run, QStringLiteral("high-contrast"));
    document.setSetting(QStringLiteral("increasedContrast"), false);
    // The waits above run due timers: the time-out may have ended the run.
    if (run.finished) return;

    smokeClick(run, QStringLiteral("metaTab"));
    // The narrow size is set last, so none of the screenshots above are taken at it.
    run.window->resize(800, 640);
    moveTo(run, 8);
}

} // namespace

void smokeTransportStep(SmokeRun &run) {
    switch (run.phase) {
    case 3: playing(run); break;
    case 4: paused(run); break;
    case 5: resumed(run); break;
    case 6: jogged(run); break;
    case 7: fontsAndContrast(run); break;
    default: break;
    }
}

} // namespace tonewright
