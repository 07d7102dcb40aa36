// Opens the audio file named by its argument, says "ready" and saves a new
// title into it in place, so a test can kill it at any moment of the save.
#include "worker/container_save.h"

#include "title_save_helper.h"

int main(int argc, char **argv) {
    return savetest::runTitleSave(argc, argv, true, [](const tonewright::FileSnapshot &file, const QVariantMap &draft) {
        return tonewright::saveMediaFile(file, draft, file.path, true, tonewright::WriteOptions{},
                                         tonewright::makeCancelFlag());
    });
}
