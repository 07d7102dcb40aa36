// The four switches of a metadata write, filled by the document from its
// settings of the same names.
#pragma once

namespace tonewright {

struct WriteOptions {
    bool backupBeforeWrite = true;
    bool preserveModifiedTime = false;
    bool verifyAfterWrite = true;
    bool preventEmptyWrite = true;
};

} // namespace tonewright
