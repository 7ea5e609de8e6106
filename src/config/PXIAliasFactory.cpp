#include "config/PXIAliasFactory.h"

#include <sstream>

#include "config/ConfigurationData.h"
#include "config/DeviceIteratorInterface.h"
#include "config/PxiDeviceLocation.h"
#include "config/SimpleRenamer.h"
#include "config/SimulatedToken.h"
#include "config/TakenAliases.h"
#include "config/vpxi/Session.h"
#include "support/ExceptionBase.h"

namespace qxjsonconfig {

std::string PXIAliasFactory::makeAlias(DeviceIteratorInterface& iterator, ConfigurationData& data)
{
    // What a simulated-device file says of its place is anyone's word: the
    // name of that slot is the module's that comes to it.
    if (library_ == nullptr || isSimulatedToken(iterator.getPersistentToken())) {
        return fallback_.makeNumberedAlias(data);
    }
    const PxiDeviceAddress address = readPxiDeviceAddress(iterator);
    PxiChassisAndSlot location{0, 0};
    try {
        // A session of its own for every call: nothing is kept between devices.
        qxvpxi::Session session(library_, 1);
        location = queryPxiChassisAndSlot(session, address);
    } catch (const qxerr::ExceptionBase&) {
        return fallback_.makeNumberedAlias(data);
    }
    if (location.chassis < 1 || location.slot < 1) {
        return fallback_.makeNumberedAlias(data);
    }
    return makePxiAlias(location.chassis, location.slot, data);
}

std::string PXIAliasFactory::makePxiAlias(int32_t chassis, int32_t slot, ConfigurationData& data)
{
    std::ostringstream text;
    text << "PXI" << chassis << "Slot" << slot;
    const std::string alias = text.str();
    TakenAliases& taken = data.takenAliases();
    if (!taken.taken(alias)) {
        return alias;
    }
    return makeUniqueName(taken, SimpleRenamer::appendRenameSuffix(alias));
}

}  // namespace qxjsonconfig
