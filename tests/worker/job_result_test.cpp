// The job result records: what a default, a failure and a moved-from result hold.
#include "base/job_result.h"

#include <gtest/gtest.h>

using tonewright::FileResult;
using tonewright::FileSnapshot;

namespace {

// Builds a result with nearly every member set, so the tests can see which values survive a move,
// a copy or a failure. The default and failure tests start from nothing and check that no success,
// path or tag data appears by itself. The move test checks both sides: the new object has the
// values and the source's strings, maps and byte arrays are empty. The copy test changes one
// object and reads the other.
FileResult fullResult() {
    FileResult result;
    result.ok = true;
    result.message = QStringLiteral("m");
    result.file.path = QStringLiteral("/a.mp3");
    result.file.fieldModel.insert(QStringLiteral("title"), QStringLiteral("T"));
    result.file.sha256 = QByteArray(32, 'x');
    result.file.size = 7;
    result.backupPath = QStringLiteral("/a.bak");
    result.written = true;
    result.picture.insert(QStringLiteral("type"), 3);
    result.outputPath = QStringLiteral("/out.png");
    result.review.insert(QStringLiteral("ready"), true);
    result.lyricImport.insert(QStringLiteral("cues"), QVariantList{});
    result.structureCheck.insert(QStringLiteral("container"), QStringLiteral("ok"));
    result.reviewBytes = QByteArray("TAG");
    return result;
}

TEST(WorkerFoundationJobResult, DefaultIsAnUntouchedFailureWithAnEmptySnapshot) {
    const FileResult result;
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_TRUE(result.file.path.isEmpty());
    // The numbers must be zero by default, since a plain integer member without an initializer
    // would hold an indeterminate value.
    EXPECT_EQ(result.file.size, 0);
    EXPECT_EQ(result.file.audioOffset, 0);
    EXPECT_EQ(result.file.id3Version, 0);
}

TEST(WorkerFoundationJobResult, FailedResultCarriesMessageAndCancellationOnly) {
    const FileResult cancelled = tonewright::failedFileResult(QStringLiteral("Cancelled."), true);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, QStringLiteral("Cancelled."));
    EXPECT_TRUE(cancelled.file.path.isEmpty());
    EXPECT_TRUE(cancelled.file.fieldModel.isEmpty());

    // The cancel argument is left out here, so an ordinary failure must default to not cancelled.
    const FileResult failed = tonewright::failedFileResult(QStringLiteral("Nope."));
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.cancelled);
}

TEST(WorkerFoundationJobResult, MoveEmptiesTheSourceAndKeepsEveryPayload) {
    FileResult source = fullResult();
    // Built by the move constructor; source stays in scope so that its remains can be examined
    // below.
    const FileResult moved(std::move(source));
    EXPECT_TRUE(moved.ok);
    EXPECT_EQ(moved.file.path, QStringLiteral("/a.mp3"));
    EXPECT_EQ(moved.reviewBytes, QByteArray("TAG"));
    EXPECT_EQ(moved.structureCheck.value(QStringLiteral("container")), QStringLiteral("ok"));

    // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is what is tested.
    EXPECT_TRUE(source.message.isEmpty());
    EXPECT_TRUE(source.backupPath.isEmpty());
    EXPECT_TRUE(source.outputPath.isEmpty());
    EXPECT_TRUE(source.picture.isEmpty());
    EXPECT_TRUE(source.review.isEmpty());
    EXPECT_TRUE(source.lyricImport.isEmpty());
    EXPECT_TRUE(source.structureCheck.isEmpty());
    EXPECT_TRUE(source.reviewBytes.isEmpty());
    EXPECT_TRUE(source.file.path.isEmpty());
    EXPECT_TRUE(source.file.fieldModel.isEmpty());
    EXPECT_TRUE(source.file.sha256.isEmpty());
    // NOLINTEND(bugprone-use-after-move)
}

TEST(WorkerFoundationJobResult, CopiesAreIndependentOnceChanged) {
    const FileResult original = fullResult();
    FileResult copy = original;
    // Qt containers share their data after a copy and separate on the first write, so a write is
    // needed to show that the two objects are independent.
    copy.file.fieldModel.insert(QStringLiteral("title"), QStringLiteral("Changed"));
    // The non-const index operator detaches the array first: the copy becomes "XAG" while the
    // original keeps "TAG".
    copy.reviewBytes[0] = 'X';
    EXPECT_EQ(original.file.fieldModel.value(QStringLiteral("title")), QStringLiteral("T"));
    EXPECT_EQ(original.reviewBytes, QByteArray("TAG"));

    FileSnapshot assigned;
    // Assigning to an existing object uses the assignment operator, which the copy above did not
    // exercise.
    assigned = original.file;
    EXPECT_EQ(assigned.sha256, original.file.sha256);
    EXPECT_EQ(assigned.size, 7);
}

} // namespace
