// What the chapter report reads from the structure check of an M4A that
// carries its chapters both as a Nero list and as a chapter text track, and
// from the check dialog's graph. Pure readings of the published maps, so a
// test reaches them without a window; a missing key reads as empty and fails.
#pragma once

#include <QVariantList>
#include <QVariantMap>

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

} // namespace tonewright
