/*
 * Turns one numeric bus property of the enumerated device into a letter and stores it in the
 * run-time object.
 */
#include "config/HardwareRevisionAttributeProvider.h"

#include <cstdint>
#include <string>

#include "config/DeviceIteratorInterface.h"
#include "config/ProviderJson.h"

namespace tamsacfx {

void HardwareRevisionAttributeProvider::provide(qxjsonconfig::DeviceIteratorInterface* iterator,
                                                qxjsonconfig::ConfigurationData&, cJSON*, cJSON* runtime)
{
    std::string revision;
    if (iterator != nullptr) {
        uint32_t value = 0;
        iterator->getBusU32Property("pciRevision", value);
        // Revision 3 gives 65 - 1 + 3 = 67, 'C'; 0 and 27 would give '@' and '[', so they leave
        // the text empty.
        if (value >= 1 && value <= 26) {
            revision.assign(1, static_cast<char>('A' - 1 + value));
        }
    }
    qxjsonconfig::setOrReplaceString(runtime, "hardware_revision", revision);
}

}  // namespace tamsacfx
