// Rename preview, apply and undo. For now an idle object: main builds it and
// hands it to the window as "renamer".
#pragma once

#include <QObject>

class AudioDocument;
class BatchSession;

class RenameSession : public QObject {
    Q_OBJECT

public:
    // Both are borrowed: main owns them and destroys them after the session.
    RenameSession(AudioDocument *document, BatchSession *batch);
    ~RenameSession() override;

private:
    AudioDocument *document = nullptr;
    BatchSession *batch = nullptr;
};
