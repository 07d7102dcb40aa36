// What the chapter report reads from the structure check of an M4A that
// carries its chapters both as a Nero list and as a chapter text track, and
// from the check dialog's graph. Pure readings of the published maps, so a
// test reaches them without a window; a missing key reads as empty and fails.
#pragma once

#include <QVariantList>
#include <QVariantMap>

#include <initializer_list>

namespace tonewright {

// The layout passed, lists a two-entry chapter list and one chapter track
// reference, and the last of exactly two streams is the chapter track.
bool mp4ChapterModelsDistinguished(const QVariantMap &check);

// The chapter timeline passed with exactly two entries.
bool mp4ChapterTimelineAgrees(const QVariantMap &check);

// The chapter samples passed: two samples, "Opening" first and "Middle" last.
bool mp4TextSamplesReadFromMedia(const QVariantMap &check);

// Some "Chapter 1: Opening" node hangs under the latest "Chapter sample map"
// node before it, so the sample is read inside the atom tree and not only in
// the list of referenced samples.
bool mp4SamplesNestedInAtomTree(const QVariantList &nodes);

// Container and decode passed, and the chaptered file's metadata is admitted
// so the whole check passed.
bool mp4WholeFileChecksPassed(const QVariantMap &check);

// Every named row of `check` has the status "passed".
bool mp4RowsPassed(const QVariantMap &check, std::initializer_list<const char *> rows);

// The check of `path` (compared as an absolute path), with every named row
// passed: what a written copy must read back.
bool mp4CopyReadsBack(const QVariantMap &check, const QString &path, std::initializer_list<const char *> rows);

// The timeline failed naming chapter 1 while layout and decode passed and
// the whole check asks for attention: the list and the text disagree.
bool mp4DisagreementDetected(const QVariantMap &check);

// The chapter list is malformed (the layout failed, its topology passed, the
// timeline failed as malformed) while the text samples and decode passed.
bool mp4MalformedListIsolated(const QVariantMap &check);

// Only the first of two chapter samples failed; the sample table, the layout
// and the decode passed.
bool mp4DamagedTextSampleIsolated(const QVariantMap &check);

// Some graph node labels a damaged first chapter sample and is a problem.
bool mp4DamagedSampleMarked(const QVariantList &nodes);

// A plan preview: "ok", the counts of "removed" and "rebuilt" and a request
// not yet reviewed. Counts and times come from QML as doubles.
bool mp4PlanListsRemovalAndRebuild(const QVariantMap &plan, qsizetype removed, qsizetype rebuilt);

// The plan of a malformed list removes the whole chapter list atom and
// rebuilds two entries.
bool mp4PlanRemovesMalformedAtom(const QVariantMap &plan);

// The chapter edit's plan: both representations rebuilt as three chapters,
// "Opening — Reviewed" first and the last starting at 4 s.
bool mp4EditPlanShowsBothRepresentations(const QVariantMap &plan);

// The edited copy's check reads the three edited chapters back in its text
// samples and its timeline.
bool mp4EditedChaptersReadBack(const QVariantMap &check);

} // namespace tonewright
