// The program on an X server of its own, as a user starts it with a file: the
// window is shown maximised and titled with the file's name.
#include "process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <string>

using lyrotest::ProcessResult;
using lyrotest::runProcess;

namespace {

// The display number comes from a file in the fixture's folder: a content of "42" and a newline
// gives ":42". A file that cannot be opened gives an empty string, which the test reports as a
// failed fixture.
QString display() {
    QFile file(QStringLiteral(LYRO_SHELL_XVFB_DIR "/display"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QStringLiteral(":") + QString::fromLatin1(file.readAll().trimmed());
}

// Gives standard output only, after waiting at most 10 seconds. A program that cannot start yields
// empty text, so callers see no match rather than an error.
QString run(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The top-level window of process `pid`, or empty.
QString windowOf(qint64 pid) {
    static const QRegularExpression id(QStringLiteral("^\\s*(0x[0-9a-f]+) "));
    for (const QString &line : run("xwininfo", {"-root", "-tree"}).split('\n')) {
        const auto match = id.match(line);
        if (!match.hasMatch() || !line.contains("(\"lyro-tonewright\"")) continue;
        const QString window = match.captured(1);
        // The name in the tree line is the cheap filter; the process id read with xprop then ties
        // the window to one process, since a second running copy would carry the same name.
        if (run("xprop", {"-id", window, "_NET_WM_PID"}).contains(QString::number(pid))) return window;
    }
    return {};
}

} // namespace

TEST(ShellCommandLine, WindowIsMaximisedAndTitledWithTheFile) {
    const QString x = display();
    ASSERT_FALSE(x.isEmpty()) << "the Xvfb fixture did not start";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(home.filePath("sub")));
    const ProcessResult made = runProcess("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-y",
                                                              home.filePath("sub/song.mp3").toStdString()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // Xvfb has no window manager; Qt writes the maximised state onto the
    // window only when the root says that one understands it.
    qputenv("DISPLAY", x.toUtf8());
    ASSERT_EQ(runProcess("/usr/bin/xprop", {"-root", "-f", "_NET_SUPPORTED", "32a", "-set", "_NET_SUPPORTED",
                                            "_NET_WM_STATE,_NET_WM_STATE_MAXIMIZED_VERT,_NET_WM_STATE_MAXIMIZED_HORZ"})
                  .exitCode,
              0);

    QProcess program;
    // This copy is taken after the qputenv above, so the program inherits the same DISPLAY as the
    // X tools. The XDG folders lie in the temporary home, which keeps the user's own settings out
    // of the run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    program.setProcessEnvironment(env);
    // The relative argument below resolves against this folder. Its "sub/" part must not show in
    // the title.
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(LYRO_TONEWRIGHT_EXE), {"sub/song.mp3"});
    ASSERT_TRUE(program.waitForStarted());

    QString window;
    QString properties;
    const QDeadlineTimer deadline(60000);
    // A window can exist before its title is set, so each turn reads state and title together and
    // stops once the file name shows. If the program exits early, the wait ends before the 60
    // seconds are up.
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        if (window.isEmpty()) window = windowOf(program.processId());
        if (!window.isEmpty()) {
            properties = run("xprop", {"-id", window, "_NET_WM_STATE", "_NET_WM_NAME"});
            if (properties.contains("song.mp3")) break;
        }
        QThread::msleep(100);
    }
    ASSERT_FALSE(window.isEmpty()) << "no window\n" << program.readAllStandardError().toStdString();
    EXPECT_TRUE(properties.contains("_NET_WM_STATE_MAXIMIZED_HORZ") &&
                properties.contains("_NET_WM_STATE_MAXIMIZED_VERT"))
        << properties.toStdString();
    EXPECT_TRUE(properties.contains("_NET_WM_NAME(UTF8_STRING) = \"Lyro Tonewright — song.mp3\""))
        << properties.toStdString();
    program.terminate();
    program.waitForFinished(10000);
}
