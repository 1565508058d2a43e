#include "views/EntrySelection.h"

#include <QComboBox>

namespace tarnwick {

void selectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id) {
    int found = -1;
    // No early exit: with equal IDs the last one wins.
    for (int i = 0; i < ids.count(); ++i)
        if (ids.entry(i) == id)
            found = i;
    if (found != -1)
        combo->setCurrentIndex(found);
}

} // namespace tarnwick
