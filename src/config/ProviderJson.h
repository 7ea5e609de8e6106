#pragma once

// The three ways attribute providers write members of a device's attribute
// objects. Every lookup ignores ASCII case, so a member stored in other
// letter case counts as present. Each function requires a JSON object
// (-52004 otherwise) and throws std::bad_alloc when an item or a name
// cannot be created.

#include <cstdint>
#include <string>

struct cJSON;

namespace qxjsonconfig {

// Whether the object has a member of that name.
bool hasMember(const cJSON* object, const char* name);

// Add: appends the item, for members known to be absent. Takes the item
// also when it fails.
void addMember(cJSON* object, const char* name, cJSON* item);

// Add when absent: appends the item only when no member of that name exists
// (the item is deleted otherwise).
void addMemberWhenAbsent(cJSON* object, const char* name, cJSON* item);

// Set or replace: appends the item, or puts it in the place of the first
// member of that name, under the name as spelled here. Takes the item.
void setOrReplace(cJSON* object, const char* name, cJSON* item);

void setOrReplaceInt(cJSON* object, const char* name, int32_t value);
void setOrReplaceUInt(cJSON* object, const char* name, uint32_t value);
void setOrReplaceDouble(cJSON* object, const char* name, double value);
void setOrReplaceBool(cJSON* object, const char* name, bool value);
void setOrReplaceString(cJSON* object, const char* name, const std::string& value);

}  // namespace qxjsonconfig
