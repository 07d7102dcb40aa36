// Rename preview, apply and undo. For now an idle object: main builds it and
// hands it to the window as "renamer".
#pragma once

#include <QObject>

class AudioDocument;
class BatchSession;

class RenameSession : public QObject {
    Q_OBJECT
    // Read by the window's Undo; nothing can be undone until renames exist.
    Q_PROPERTY(bool canUndo READ canUndo CONSTANT)

public:
    // Both are borrowed: main owns them and destroys them after the session.
    RenameSession(AudioDocument *document, BatchSession *batch);
    ~RenameSession() override;

    bool canUndo() const { return false; }
    Q_INVOKABLE void reviewUndo() {}

private:
    AudioDocument *document = nullptr;
    BatchSession *batch = nullptr;
};
