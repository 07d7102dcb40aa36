/*
 * Turns the raw program arguments into one conversion, measurement or capability listing, and
 * tells through the returned outcome whether it took the call. runDataCommand checks the format,
 * the operation and its operand first, so a wrong argument ends with exit code 2 before input is
 * read. Failed reading, conversion or writing ends with 1. User input and generated reports both
 * pass through convertStructuredData, where an empty result means failure.
 */
#include "shell/data_command.h"

#include "media/tag_calls.h"

#include "tagmason.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace tonewright {

namespace {

constexpr qint64 kMaximumBytes = 67108864;          // 64 MiB
constexpr qint64 kReadLimit = kMaximumBytes + 1;    // an oversized input stays oversized

const QString kFormatError = QStringLiteral("--format requires json, gcf or auto");
const QString kUsage = QStringLiteral("Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]");

// Words other than gcf and auto yield the JSON code, so the caller has to reject unknown words
// first.
std::uint32_t formatCode(const QString &word) {
    if (word == QLatin1String("gcf")) return TAGMASON_FORMAT_GCF;
    if (word == QLatin1String("auto")) return TAGMASON_FORMAT_AUTO;
    return TAGMASON_FORMAT_JSON;
}

// Reads at most kReadLimit bytes; false when the input cannot be opened.
bool readInput(const QString &name, QByteArray &out) {
    QFile file;
    // A single dash selects standard input, whose handle must stay open because this function does
    // not own it.
    bool opened = name == QLatin1String("-")
                      ? file.open(stdin, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)
                      : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) return false;
    out.clear();
    // One read from a pipe may return less than asked for, so reading repeats until an empty chunk
    // or the limit. A 70000000-byte input stops at 67108865 bytes, one above the maximum, and so
    // cannot pass for one that fits.
    while (out.size() < kReadLimit) {
        QByteArray chunk = file.read(kReadLimit - out.size());
        if (chunk.isEmpty()) break;
        out.append(chunk);
    }
    return true;
}

// Unbuffered on the descriptor: a buffered write would report success for
// bytes that a full disk or a closed pipe later refuses.
CommandOutcome writeOutput(const QByteArray &output) {
    // Text still held in the stdio buffer goes out first, since the write below bypasses that
    // buffer and would otherwise overtake it.
    std::fflush(stdout);
    QFile out;
    if (!out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle) ||
        out.write(output) != output.size())
        return writeDataCommandError(QStringLiteral("Cannot write stdout"), 1);
    if (!output.endsWith('\n')) out.write("\n", 1);
    return {0, true};
}

} // namespace

CommandOutcome writeDataCommandError(const QString &message, std::int32_t exitCode) {
    QJsonObject error{{QStringLiteral("message"), message},
                      {QStringLiteral("schemaVersion"), 1},
                      {QStringLiteral("status"), QStringLiteral("error")}};
    QByteArray text = QJsonDocument(error).toJson(QJsonDocument::Compact);
    text.append('\n');
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
    return {exitCode, true};
}

CommandOutcome runDataCommand(int argc, char **argv, const QString &tool, const QString &version) {
    if (argc < 2) return {0, false};
    const QByteArray first(argv[1]);
    if (first != "data" && first != "capabilities") return {0, false};

    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromUtf8(argv[i]));
    const QString command = args.takeFirst();
    // capabilities serves as its own operation, while data takes the next word. A missing word
    // becomes an empty text, which later fails the check for known operations and gives the usage
    // error.
    const QString operation = command == QLatin1String("capabilities")
                                  ? command
                                  : (args.isEmpty() ? QString() : args.takeFirst());

    // Without --format, encode produces GCF and the others produce JSON.
    QString format = operation == QLatin1String("encode") ? QStringLiteral("gcf") : QStringLiteral("json");
    const qsizetype flag = args.indexOf(QStringLiteral("--format"));
    if (flag >= 0) {
        if (flag + 1 >= args.size()) return writeDataCommandError(kFormatError, 2);
        format = args.at(flag + 1);
        // Removing the flag together with its value lets the pair stand before or after the file
        // name: encode --format json a.gcf leaves just a.gcf.
        args.remove(flag, 2);
    }
    if (format != QLatin1String("json") && format != QLatin1String("gcf") && format != QLatin1String("auto"))
        return writeDataCommandError(kFormatError, 2);
    const std::uint32_t code = formatCode(format);

    QJsonObject document;
    if (operation == QLatin1String("capabilities")) {
        if (!args.isEmpty())
            return writeDataCommandError(QStringLiteral("capabilities accepts only --format"), 2);
        document = QJsonObject{
            {QStringLiteral("commands"), QJsonArray{QStringLiteral("capabilities"), QStringLiteral("data encode"),
                                                    QStringLiteral("data decode"), QStringLiteral("data stats")}},
            {QStringLiteral("dataCommandsReadOnly"), true},
            {QStringLiteral("fileMutationPolicy"),
             QStringLiteral("Media changes require the existing reviewed, verified publication flow")},
            {QStringLiteral("formats"), QJsonArray{QStringLiteral("json"), QStringLiteral("gcf"), QStringLiteral("auto")}},
            {QStringLiteral("maximumBytes"), kMaximumBytes},
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("tool"), tool},
            {QStringLiteral("version"), version},
        };
    } else {
        const bool known = operation == QLatin1String("encode") || operation == QLatin1String("decode") ||
                           operation == QLatin1String("stats");
        if (!known || args.size() != 1) return writeDataCommandError(kUsage, 2);

        QByteArray input;
        if (!readInput(args.first(), input))
            return writeDataCommandError(QStringLiteral("Cannot read structured input"), 1);

        // stats runs this conversion too, so input that does not convert to the requested format
        // is refused before anything is measured.
        QByteArray converted = convertStructuredData(input, code);
        if (converted.isEmpty())
            return writeDataCommandError(QStringLiteral("Invalid or oversized JSON/generic GCF input"), 1);
        if (operation != QLatin1String("stats")) return writeOutput(converted);

        // Both sizes come from separate conversions of the same input, whatever --format says; the
        // size of the input itself plays no part.
        const QByteArray asJson = convertStructuredData(input, TAGMASON_FORMAT_JSON);
        const QByteArray asGcf = convertStructuredData(input, TAGMASON_FORMAT_GCF);
        if (asGcf.isEmpty()) return writeDataCommandError(QStringLiteral("Input cannot round-trip as GCF"), 1);
        // GCF is selected when strictly smaller: 90 against 120 bytes gives gcf, while 100 against
        // 100 gives json.
        document = QJsonObject{
            {QStringLiteral("gcfBytes"), asGcf.size()},
            {QStringLiteral("jsonBytes"), asJson.size()},
            {QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("selected"), asGcf.size() < asJson.size() ? QStringLiteral("gcf") : QStringLiteral("json")},
        };
    }

    // QJsonObject keeps its members in ascending key order, as the documents want.
    const QByteArray output = convertStructuredData(QJsonDocument(document).toJson(QJsonDocument::Compact), code);
    // The report went through the same converter as user data, so it honours --format and an empty
    // result again means failure.
    if (output.isEmpty()) return writeDataCommandError(QStringLiteral("Cannot encode selected format"), 1);
    return writeOutput(output);
}

} // namespace tonewright
