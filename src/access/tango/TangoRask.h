#pragma once

namespace tarnwick {

// Registers the TANGO transport as the access component served under
// kRaskProgId ("RASKLib.RASK"). The executable calls it once at start.
//
// Devices are addressed as context/server/device with the property as the
// attribute; database-less device servers are found through the component's
// own directory (see access/tango/address/DeviceServerDirectory.h and
// docs/access-component.md), every other pair through the TANGO database
// named by TANGO_HOST.
void registerTangoRask();

} // namespace tarnwick
