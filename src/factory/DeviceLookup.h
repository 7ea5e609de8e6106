#pragma once

// The device part of createSession: a resource name that is no service name
// is looked up in the device configuration, first as a device alias (ASCII
// case ignored), then as a PXI instrument descriptor, which opens only the
// device it names: a PCI location matches the run-time PCI bus, device and
// function of a device enumerated now; a chassis and slot match the stored
// chassis and slot numbers of a present device (and its run-time function,
// or, with an index, its position among that slot's present devices,
// counted from 0); descriptors that name no single device (path lists,
// memory access, backplanes) match nothing. A simulated device never takes
// the place (bus and device, or chassis and slot) of a module, there now or
// away: the descriptor opens that module, or nothing while it is away, and
// the simulated one is passed over with a debug line. An entry whose alias
// is no text is found by no name. The matched entry must be present, and a
// module's enumerated now. Simulated devices ("FAKE:TAMSA:" tokens) give
// the print-only session, 220T entries the clock-router session, 410
// entries the timing-card session when the device-selection file names
// their serial number.
//
// A name that matches no present entry of a snapshot this call did not
// build drops the cache and is searched once more in a fresh one. That
// second pass is the last: when another thread fills the cache between the
// drop and the second pass, its snapshot is newer than the one that failed,
// and a failure there ends the call too. Any other refusal ends the call at
// once, without a rebuild.

#include <memory>

namespace qxjsonconfig {
class ConfigurationData;
class DeviceEntry;
}  // namespace qxjsonconfig

namespace tamsa {

class ConfigurationCache;
class Session;

// The session of the device the name stands for; tamsaerr_deviceNotFound
// when there is none or it may not be opened. Failures reading an entry
// (a missing or mistyped member that the merge writes) and of the cache
// build are thrown as they come.
std::unique_ptr<Session> openConfiguredDevice(const char* resourceName, ConfigurationCache& cache);

// The entry whose alias is the name, else the entry that a PXI instrument
// descriptor in the name names, else NULL; entries are searched in token
// order.
const qxjsonconfig::DeviceEntry* findConfiguredDevice(const qxjsonconfig::ConfigurationData& data,
                                                      const char* resourceName);

}  // namespace tamsa
