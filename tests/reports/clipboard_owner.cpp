// A foreign X clipboard owner for the report runs: it takes the clipboard
// with a text and FORMATS - 1 private formats of known bytes, then logs, one
// JSON line per change, whether it still owns the clipboard and what the new
// owner offers (the text and each format's SHA-256).
//
//   clipboard_owner --formats N --log FILE
#include <QByteArray>
#include <QClipboard>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

namespace {

const QString kText = QStringLiteral("Lyro clipboard owner text");

QString privateFormat(int index) { return QStringLiteral("application/x-lyro-owner-%1").arg(index); }

QByteArray privateBytes(int index) {
    return QByteArrayLiteral("owner bytes ") + QByteArray::number(index) + QByteArray(64 + index, char('a' + index % 26));
}

QString digest(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class Log {
public:
    explicit Log(const QString &path) : file_(path) {}
    bool open() { return file_.open(QIODevice::WriteOnly | QIODevice::Truncate); }
    // Flushed line by line: the runner reads the file while the client runs
    // and after it is stopped.
    void write(const QJsonObject &line) {
        file_.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        file_.flush();
    }

private:
    QFile file_;
};

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption formatsOption(QStringLiteral("formats"), QStringLiteral("formats offered"), QStringLiteral("N"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("JSON lines log"), QStringLiteral("FILE"));
    parser.addOptions({formatsOption, logOption});
    parser.process(app);
    bool numeric = false;
    const int formats = parser.value(formatsOption).toInt(&numeric);
    Log log(parser.value(logOption));
    if (!numeric || formats < 1 || !log.open()) {
        std::fputs("clipboard_owner: --formats N (N >= 1) and a writable --log FILE are needed\n", stderr);
        return 2;
    }

    auto *mime = new QMimeData;
    mime->setText(kText);
    QJsonObject offered;
    offered.insert(QStringLiteral("text/plain"), digest(kText.toUtf8()));
    for (int i = 1; i < formats; ++i) {
        mime->setData(privateFormat(i), privateBytes(i));
        offered.insert(privateFormat(i), digest(privateBytes(i)));
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    log.write({{QStringLiteral("event"), QStringLiteral("owned")},
               {QStringLiteral("owns"), clipboard->ownsClipboard()},
               {QStringLiteral("text"), kText},
               {QStringLiteral("formats"), offered}});

    // Only the text and the client's own formats are read: asking a Qt owner
    // for SAVE_TARGETS or MULTIPLE waits out the conversion's time-out, and a
    // client that lags behind the program may read its clipboard only after
    // the program has gone. Changes queued meanwhile are read once.
    QTimer reader;
    reader.setSingleShot(true);
    reader.setInterval(0);
    QObject::connect(&reader, &QTimer::timeout, &app, [&] {
        QJsonObject seen;
        QString text;
        const bool owns = clipboard->ownsClipboard();
        if (const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard)) {
            const QStringList present = data->formats();
            text = data->text();
            for (auto it = offered.constBegin(); it != offered.constEnd(); ++it) {
                if (present.contains(it.key())) seen.insert(it.key(), digest(data->data(it.key())));
            }
        }
        log.write({{QStringLiteral("event"), QStringLiteral("changed")},
                   {QStringLiteral("owns"), owns},
                   {QStringLiteral("text"), text},
                   {QStringLiteral("formats"), seen}});
    });
    QObject::connect(clipboard, &QClipboard::dataChanged, &reader, qOverload<>(&QTimer::start));
    return app.exec();
}
