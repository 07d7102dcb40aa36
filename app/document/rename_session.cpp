#include "document/rename_session.h"

RenameSession::RenameSession(AudioDocument *document_, BatchSession *batch_) : document(document_), batch(batch_) {}

RenameSession::~RenameSession() = default;
