#include "config/ConfigurationHelper.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include "support/cJSONUtils.h"

namespace qxjsonconfig {

void requireJsonNumber(const cJSON* item) { cJSONUtils::requireNumber(item); }

uint32_t getJsonUint32(const cJSON* object, const char* name)
{
    const cJSON* item = cJSONUtils::getObjectItem(object, name);
    requireJsonNumber(item);
    const double value = item->valuedouble;
    // A NaN fails both range tests and would reach the conversion.
    if (!(value > -1.0)) {
        throw boost::numeric::negative_overflow();
    }
    if (!(value < 4294967296.0)) {
        throw boost::numeric::positive_overflow();
    }
    return static_cast<uint32_t>(value);
}

}  // namespace qxjsonconfig
