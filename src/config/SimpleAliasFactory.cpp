#include "config/SimpleAliasFactory.h"

#include <cstdint>
#include <sstream>

#include "config/ConfigurationData.h"
#include "config/TakenAliases.h"

namespace qxjsonconfig {

std::string SimpleAliasFactory::makeAlias(DeviceIteratorInterface&, ConfigurationData& data)
{
    return makeNumberedAlias(data);
}

std::string SimpleAliasFactory::makeNumberedAlias(ConfigurationData& data)
{
    TakenAliases& taken = data.takenAliases();
    const auto numbered = [this](uint64_t n) {
        std::ostringstream candidate;
        candidate << prefix_ << n;
        return candidate.str();
    };
    // The numbers found taken for an earlier device of the pass are not
    // tried again.
    return taken.firstFree(std::string("numbered:") + prefix_, numbered(1),
                           [&numbered](const std::string&, uint64_t n) { return numbered(n + 1); });
}

}  // namespace qxjsonconfig
