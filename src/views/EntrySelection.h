#pragma once

#include "panel/layout/HiddenStores.h"

class QComboBox;

namespace tarnwick {

// Selects the entry of `combo` whose hidden ID in `ids` equals `id`; with
// equal IDs the last one wins. An ID that is not listed changes nothing.
// True when the ID is listed.
bool selectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id);

} // namespace tarnwick
