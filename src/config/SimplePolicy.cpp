/*
 * Names are compared through their case-folded form, returned here as key.
 */
#include "config/SimplePolicy.h"

#include "support/utils.h"

namespace qxjsonconfig {

std::u32string SimplePolicy::key(const std::string& name)
{
    return caseFolded(name);
}

}  // namespace qxjsonconfig
