#include "document/audio_editor.h"

AudioEditor::AudioEditor(AudioDocument *document_) : document(document_) {}

AudioEditor::~AudioEditor() = default;
