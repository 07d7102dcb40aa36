// The non-destructive audio editor the Audio workspace drives. For now an
// idle object: main builds it and hands it to the window, which reads nothing
// of it yet.
#pragma once

#include <QObject>

class AudioDocument;

class AudioEditor : public QObject {
    Q_OBJECT

public:
    // The document is borrowed: main owns it and destroys it after the editor.
    explicit AudioEditor(AudioDocument *document);
    ~AudioEditor() override;

private:
    AudioDocument *document = nullptr;
};
