#pragma once

#include "window_parts/layout/HiddenStores.h"

class QComboBox;

namespace tarnwick {

// Selects the entry of `combo` whose hidden ID in `ids` equals `id`; with
// equal IDs the last one wins. An ID that is not listed changes nothing.
// True when the ID is listed.
bool selectEntryById(QComboBox* combo, const HiddenIdList& ids, const QString& id);

// Shows in `combo` the camera `curCamId` that its video server was read to
// carry: the entry whose hidden ID equals it (the last of equal IDs), or no
// entry at all when the camera is not among the row's entries (a server
// showing no camera, or one the row does not list), rather than a camera the
// server does not carry. Gives the entry shown, -1 for none.
int showCarriedCamera(QComboBox* combo, const HiddenIdList& ids, const QString& curCamId);

} // namespace tarnwick
