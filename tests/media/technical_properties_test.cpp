// Technical inspection against real ffprobe on ffmpeg-made files, and against
// fake ffprobe replies for the shapes ffmpeg cannot make here.
#include "media/technical_properties.h"

#include "fake_tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace mediatest;
using tonewright::inspectTechnicalProperties;

namespace {

// Shared by four kinds of input: an empty stream list, output that is not JSON, a non-zero exit
// and a file with two audio streams. Rewording the message means changing it here too.
const QString kNoStream = QStringLiteral("Technical properties unavailable: expected one decodable audio stream.");

// Makes a fresh, unset cancel flag for the call. The test of an early cancel has to set the flag
// itself, so it calls inspectTechnicalProperties directly.
QVariantMap inspect(const fs::path &file) {
    return inspectTechnicalProperties(qpath(file), tonewright::makeCancelFlag());
}

TEST(TechnicalInspection, WavPropertiesAgreeWithFfprobe) {
    lyrotest::TempDir dir;
    const fs::path wav = dir / "tone.wav";
    // The duration is chosen to be exact: 2.0625 s at 48000 Hz is 99000 whole frames, which makes
    // 2062.5 ms, a tie that shows how the result is rounded.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2.0625", "-ac", "2", "-c:a",
                      "pcm_s16le", wav.string()});
    const QVariantMap map = inspect(wav);
    EXPECT_EQ(map.value("codec").toString(), "pcm_s16le");
    EXPECT_EQ(map.value("sampleRate"), QVariant::fromValue<qint64>(48000));
    EXPECT_EQ(map.value("channels"), QVariant::fromValue<qint64>(2));
    EXPECT_EQ(map.value("bitDepth"), QVariant(16));
    EXPECT_EQ(map.value("durationMs"), QVariant::fromValue<qint64>(2063)); // 2062.5 rounds away from zero
    EXPECT_EQ(map.value("compression").toString(), "Uncompressed");
    EXPECT_EQ(map.value("bitrateSource").toString(), "Audio stream");
    EXPECT_FALSE(map.contains("warning"));
    // QVariant compares numbers of different types by value, so an int 48000 would also pass the
    // comparisons above. The stored types are therefore checked on their own.
    EXPECT_EQ(map.value("sampleRate").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("durationMs").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("bitDepth").typeId(), QMetaType::Int);

    // Reads the same file with ffprobe directly, so the map is held against the tool's own answer
    // as well as against the literals above.
    const auto probe = lyrotest::ffprobe({"-select_streams", "a", "-show_entries",
                                          "stream=codec_name,sample_rate,channels,bits_per_sample,duration", "-of",
                                          "json", wav.string()});
    const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(probe.out))
                              .object()
                              .value("streams")
                              .toArray()
                              .first()
                              .toObject();
    EXPECT_EQ(map.value("codec").toString(), s.value("codec_name").toString());
    // ffprobe writes sample_rate and duration as JSON strings but channels and bits_per_sample as
    // numbers. Calling toInteger() on a string value would give 0, hence the detour through
    // toString().
    EXPECT_EQ(map.value("sampleRate").toLongLong(), s.value("sample_rate").toString().toLongLong());
    EXPECT_EQ(map.value("channels").toLongLong(), s.value("channels").toInteger());
    EXPECT_EQ(map.value("bitDepth").toInt(), s.value("bits_per_sample").toInt());
    // llround sends halves away from zero, so 2062.5 becomes 2063; a plain cast would cut it to
    // 2062 and disagree with the map.
    EXPECT_EQ(map.value("durationMs").toLongLong(), std::llround(s.value("duration").toString().toDouble() * 1000));
}

TEST(TechnicalInspection, TwoAudioStreamsGiveTheWarningOnly) {
    lyrotest::TempDir dir;
    const fs::path two = dir / "two.mka";
    // Both -map options are needed: left to itself, ffmpeg picks a single audio stream for the
    // output, and the file would then be an ordinary one.
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1",
                      "-map", "0", "-map", "1", "-c:a", "pcm_s16le", two.string()});
    // Comparing the whole map also proves that no property of either stream is left beside the
    // warning.
    EXPECT_EQ(inspect(two), (QVariantMap{{"warning", kNoStream}}));
}

TEST(TechnicalInspection, NoFfprobeOnThePathAndCancelBeforeTheStart) {
    lyrotest::TempDir dir;
    const fs::path wav = lyrotest::makeAudio(dir / "a.wav");
    {
        // PATH points to a folder set up with no tools while the guard lives; the braces end its
        // life before the cancel check below.
        PathGuard path(toolFolder(dir, "empty", {}));
        EXPECT_EQ(inspect(wav),
                  (QVariantMap{{"warning", QStringLiteral("FFprobe is needed to inspect technical audio properties.")}}));
    }
    auto cancel = tonewright::makeCancelFlag();
    // The flag is set before the call, and the result is an empty map without even a warning,
    // which sets a cancel apart from a failed inspection.
    cancel->store(true);
    EXPECT_TRUE(inspectTechnicalProperties(qpath(wav), cancel).isEmpty());
}

// ---------------------------------------------------------------- fake ffprobe replies

struct ReplyCase {
    // Becomes the test's name suffix, so it must be unique among the rows and use only letters,
    // digits and underscores, as GoogleTest demands.
    const char *name;
    std::string reply; // what the fake ffprobe prints
    std::string tail;  // shell after the print (exit code, sleep)
    // Compared as a whole map: a key left out here is a claim that the inspection leaves it out
    // too.
    QVariantMap expected;
};

// GoogleTest finds this overload by argument type; without it a failing row would be shown as the
// raw bytes of the struct.
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class TechnicalInspectionReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TechnicalInspectionReply, MapsTheReply) {
    const ReplyCase &c = GetParam();
    lyrotest::TempDir dir;
    const fs::path folder = dir / "bin";
    fs::create_directories(folder);
    // The reply goes through a file, so its quotes and braces need no escaping inside the shell
    // script.
    lyrotest::writeText(dir / "reply.json", c.reply);
    const fs::path args = dir / "args";
    // The script writes its arguments one per line, prints the reply, then runs the tail. cat has
    // an absolute path because PATH holds only the fake's folder during the run. With an empty
    // tail the exit status is that of cat; "exit 1" replaces it after a complete reply has been
    // printed.
    writeScript(folder / "ffprobe", "printf '%s\\n' \"$@\" > '" + args.string() + "'\n/usr/bin/cat '" +
                                        (dir / "reply.json").string() + "'\n" + c.tail);
    lyrotest::writeText(dir / "x.bin", "x");
    QVariantMap map;
    {
        PathGuard path(folder);
        map = inspect(dir / "x.bin");
    }
    EXPECT_EQ(map, c.expected);
    // The file is handed over as an absolute path after the fixed arguments.
    const auto argv = lyrotest::readFile(args);
    // Arguments are recorded before the reply and the tail, so this check holds for the failing
    // and killed rows too. Order counts: moving one entry in the -show_entries list breaks it.
    EXPECT_EQ(std::string(argv.begin(), argv.end()),
              "-v\nerror\n-protocol_whitelist\nfile\n-select_streams\na\n-show_entries\n"
              "stream=codec_name,profile,sample_rate,channels,channel_layout,bits_per_sample,bits_per_raw_sample,"
              "bit_rate,duration:format=duration,bit_rate\n-of\njson\n" +
                  (dir / "x.bin").string() + "\n");
}

// Keeps the rows short: text values given as const char* are stored as QString, and a repeated key
// would keep its last value.
QVariantMap props(std::initializer_list<std::pair<const char *, QVariant>> entries) {
    QVariantMap map;
    for (const auto &[k, v] : entries) map.insert(QString::fromUtf8(k), v);
    return map;
}
// Turns an int literal into the LongLong that the WAV test requires for rates and durations;
// bitDepth stays a plain int.
QVariant i64(qint64 v) { return QVariant::fromValue(v); }

// DSD: 352800 bytes per second times 8 gives the one-bit rate 2822400, and the reported 8 bits per
// sample become a depth of 1. With no stream bit rate, the container's is used and labelled so.
// FLAC: a depth of 0 falls back to the raw field's 24, and a missing stream duration to the
// container's. Zero rates and channels drop their keys, as does a duration of 100000000 seconds.
// In the last row a well-formed reply is followed by 70000 more bytes, and the bounds warning
// replaces everything.
INSTANTIATE_TEST_SUITE_P(
    Cases, TechnicalInspectionReply,
    ::testing::Values(
        ReplyCase{"dsd_reports_its_bit_rate_and_one_bit",
                  R"({"streams":[{"codec_name":"dsd_lsbf_planar","sample_rate":"352800","channels":2,)"
                  R"("bits_per_sample":8,"duration":"1.5"}],"format":{"bit_rate":"5644800"}})",
                  "", props({{"codec", "dsd_lsbf_planar"}, {"profile", ""}, {"channelLayout", ""},
                             {"sampleRate", i64(352800)}, {"channels", i64(2)}, {"bitDepth", 1},
                             {"dsdSampleRate", i64(2822400)}, {"durationMs", i64(1500)}, {"bitrate", i64(5644800)},
                             {"bitrateSource", "Container average"}, {"compression", "Uncompressed"}})},
        ReplyCase{"flac_bit_depth_from_the_raw_field_and_the_container_duration",
                  R"({"streams":[{"codec_name":"flac","sample_rate":"96000","channels":2,"channel_layout":"stereo",)"
                  R"("bits_per_sample":0,"bits_per_raw_sample":"24"}],"format":{"duration":"2.0625"}})",
                  "", props({{"codec", "flac"}, {"profile", ""}, {"channelLayout", "stereo"},
                             {"sampleRate", i64(96000)}, {"channels", i64(2)}, {"bitDepth", 24},
                             {"durationMs", i64(2063)}, {"compression", "Lossless"}})},
        ReplyCase{"unknown_codec_without_rates_and_an_absurd_duration",
                  R"({"streams":[{"codec_name":"eac3","profile":"x","sample_rate":"0","channels":0,)"
                  R"("duration":"100000000"}],"format":{"bit_rate":"0"}})",
                  "", props({{"codec", "eac3"}, {"profile", "x"}, {"channelLayout", ""}, {"compression", "Unknown"}})},
        ReplyCase{"wavpack_is_unknown", R"({"streams":[{"codec_name":"wavpack","bit_rate":"900000"}]})", "",
                  props({{"codec", "wavpack"}, {"profile", ""}, {"channelLayout", ""}, {"bitrate", i64(900000)},
                         {"bitrateSource", "Audio stream"}, {"compression", "Unknown"}})},
        ReplyCase{"no_stream", R"({"streams":[]})", "", props({{"warning", kNoStream}})},
        ReplyCase{"not_json", "garbage", "", props({{"warning", kNoStream}})},
        ReplyCase{"nonzero_exit", R"({"streams":[{"codec_name":"mp3"}]})", "exit 1", props({{"warning", kNoStream}})},
        ReplyCase{"output_past_its_cap_is_killed", R"({"streams":[]})",
                  "exec /usr/bin/head -c 70000 /dev/zero",
                  props({{"warning", "Audio inspection cancelled or exceeded its bounds."}})}),
    [](const ::testing::TestParamInfo<ReplyCase> &row) { return std::string(row.param.name); });

} // namespace
