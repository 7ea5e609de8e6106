#include "config/TokenMembers.h"

#include <cjson/cJSON.h>

#include "config/ConfigurationHelper.h"

namespace qxjsonconfig {

TokenMembers::TokenMembers(const cJSON* object) : object_(object)
{
    if (!cJSON_IsObject(object)) {
        return;
    }
    // A member without a name ends the look-up by a walk, as it ends this.
    for (cJSON* member = object->child; member != nullptr && member->string != nullptr; member = member->next) {
        // A later member of the same name is not the one found.
        members_.emplace(member->string, member);
    }
}

cJSON* TokenMembers::find(const char* token) const
{
    const auto found = members_.find(token);
    return found != members_.end() ? found->second : nullptr;
}

cJSON* TokenMembers::get(const char* token) const
{
    cJSON* member = find(token);
    // Where there is none, the same failure as the look-up by a walk.
    return member != nullptr ? member : getTokenMember(object_, token);
}

}  // namespace qxjsonconfig
