#include "config/SimpleAliasFactory.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "config/ConfigurationHelper.h"

namespace qxjsonconfig {

std::string SimpleAliasFactory::makeAlias(DeviceIteratorInterface&, ConfigurationData& data)
{
    return makeNumberedAlias(data);
}

std::string SimpleAliasFactory::makeNumberedAlias(ConfigurationData& data)
{
    const std::vector<std::string> taken = collectAttributeValues("alias", 1, data);
    // At most one number per taken alias is skipped, so this ends.
    for (uint64_t n = 1;; ++n) {
        std::ostringstream candidate;
        candidate << prefix_ << n;
        if (!aliasTaken(candidate.str().c_str(), taken)) {
            return candidate.str();
        }
    }
}

}  // namespace qxjsonconfig
