#include "document/batch_session.h"

BatchSession::BatchSession(AudioDocument *document_) : document(document_) {}

BatchSession::~BatchSession() = default;
