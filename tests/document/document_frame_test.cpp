// The job frame: statuses, verdicts, the cancel flag and the backup path.
#include "document_fixtures.h"

#include "media_fixtures.h"

#include <QSignalSpy>

using documenttest::DocumentTest;

namespace {

class DocumentFrame : public DocumentTest {};

TEST_F(DocumentFrame, OpensAnMp3AndReportsItsTag) {
    const QString mp3 = path("song.mp3");
    lyrotest::makeAudio(stdPath("song.mp3"),
                        {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Song", "-metadata", "track=3"});
    auto document = makeDocument();
    EXPECT_EQ(document->statusText(), "Open audio to get started.");
    QStringList statuses;
    QObject::connect(document.get(), &AudioDocument::statusChanged,
                     [&] { statuses.append(document->statusText()); });
    QString statusAtFinish;
    QObject::connect(document.get(), &AudioDocument::operationFinished,
                     [&] { statusAtFinish = document->statusText(); });
    ASSERT_TRUE(open(*document, mp3));
    EXPECT_EQ(statuses.value(0), QString::fromUtf8("Reading metadata and checking file identity…"));
    EXPECT_EQ(statusAtFinish, "Ready to edit.");
    EXPECT_EQ(document->lastChangeKind(), "open");
    EXPECT_EQ(document->tagVersionLabel(), "ID3v2.3 + v1.1");
    EXPECT_EQ(document->tagDescription(), QString::fromUtf8("ID3v2.3 · version preserved"));
}

TEST_F(DocumentFrame, CancelBeforeAnyJobDoesNothing) {
    auto document = makeDocument();
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    document->cancelOperation();
    EXPECT_EQ(status.count(), 0);
    EXPECT_FALSE(document->busy());
}

} // namespace
