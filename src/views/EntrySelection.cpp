/*
 * Finds an ID's position in the hidden list and uses it as the combo box index, so both must keep
 * the same order.
 */
#include "views/EntrySelection.h"

#include <QComboBox>

namespace tarnwick {

bool selectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id) {
    const auto found = ids.entries().lastIndexOf(id);
    if (found == -1)
        return false;
    combo->setCurrentIndex(int(found));
    return true;
}

int showCarriedCamera(QComboBox* combo, const HiddenIdList& ids, const QString& curCamId) {
    if (!selectEntryById(combo, ids, curCamId))
        combo->setCurrentIndex(-1);
    // Read back from the combo box, so the caller records what is actually shown.
    return combo->currentIndex();
}

} // namespace tarnwick
