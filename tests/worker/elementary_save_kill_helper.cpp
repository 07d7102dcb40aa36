// One save in place, as the editor runs it, for the test that kills a writer
// at random moments: opens the file, sets its title and saves with a backup
// and the read-back. Exit status 0 on success; the failure sentence otherwise.
#include "worker/elementary_save.h"

#include "title_save_helper.h"

int main(int argc, char **argv) {
    return savetest::runTitleSave(argc, argv, false, [](const tonewright::FileSnapshot &file, const QVariantMap &draft) {
        return tonewright::saveInPlace(file, draft, tonewright::WriteOptions{}, tonewright::makeCancelFlag());
    });
}
