// Batch metadata review and apply over the selected files. For now an idle
// object: main builds it and hands it to the window as "batch".
#pragma once

#include <QObject>

class AudioDocument;

class BatchSession : public QObject {
    Q_OBJECT

public:
    // The document is borrowed: main owns it and destroys it after the session.
    explicit BatchSession(AudioDocument *document);
    ~BatchSession() override;

    // The window's Select All reaches the file selection through this; the
    // selection itself comes with the batch session's own issue.
    Q_INVOKABLE void selectAll() {}

private:
    AudioDocument *document = nullptr;
};
