#include "config/SimplePolicy.h"

#include "support/utils.h"

namespace qxjsonconfig {

bool SimplePolicy::Less::operator()(const std::string& a, const std::string& b) const
{
    return compareCaseFolded(a, b) < 0;
}

std::u32string SimplePolicy::key(const std::string& name)
{
    return caseFolded(name);
}

}  // namespace qxjsonconfig
