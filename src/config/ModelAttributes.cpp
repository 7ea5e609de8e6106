/*
 * Writes a model's name and number as two run-time members, overwriting whatever those members
 * held before.
 */
#include "config/ModelAttributes.h"

#include "config/ProviderJson.h"

namespace tamsacfx {

void provideModel(cJSON* runtime, const char* name, int32_t number)
{
    qxjsonconfig::setOrReplaceString(runtime, "model_name", name);
    qxjsonconfig::setOrReplaceInt(runtime, "model_name_number", number);
}

}  // namespace tamsacfx
