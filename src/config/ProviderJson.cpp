/*
 * Wraps cJSON's member calls so that ownership and failures are handled in one way. A function
 * that takes an item holds it in a CppJson and releases it only when handing it on, so an
 * exception on the way does not leak it. The typed setters create an item and pass it to
 * setOrReplace, which appends through addMember or swaps the item in place.
 */
#include "config/ProviderJson.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <new>

#include "support/CppJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

bool hasMember(const cJSON* object, const char* name)
{
    cJSONUtils::requireObject(object);
    return cJSON_GetObjectItem(object, name) != nullptr;
}

void addMember(cJSON* object, const char* name, cJSON* item)
{
    // Owned before the object is checked, since that check may throw; released only once the
    // object holds the item.
    CppJson owned(item);
    cJSONUtils::requireObject(object);
    if (!cJSONUtils::addItemToObject(object, name, item)) {
        throw std::bad_alloc();
    }
    owned.release();
}

void addMemberWhenAbsent(cJSON* object, const char* name, cJSON* item)
{
    CppJson owned(item);
    if (!hasMember(object, name)) {
        addMember(object, name, owned.release());
    }
}

void setOrReplace(cJSON* object, const char* name, cJSON* item)
{
    CppJson owned(item);
    cJSONUtils::requireObject(object);
    cJSON* existing = cJSON_GetObjectItem(object, name);
    if (existing == nullptr) {
        addMember(object, name, owned.release());
        return;
    }
    // The name is copied before anything changes, so a failed copy leaves
    // the object as it was.
    const std::size_t size = std::strlen(name) + 1;
    // Allocated with cJSON_malloc because cJSON frees the name together with the item.
    char* copy = static_cast<char*>(cJSON_malloc(size));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, name, size);
    // The replacement call swaps the nodes without setting a name, so the new item must already
    // carry its own or later lookups would miss it.
    item->string = copy;
    // Keeps the member's position in the object and deletes the existing item, so that pointer is
    // dead afterwards.
    cJSON_ReplaceItemViaPointer(object, existing, owned.release());
}

void setOrReplaceInt(cJSON* object, const char* name, int32_t value)
{
    setOrReplace(object, name, cJSONUtils::createNumber(value));
}

void setOrReplaceUInt(cJSON* object, const char* name, uint32_t value)
{
    setOrReplace(object, name, cJSONUtils::createNumber(value));
}

void setOrReplaceDouble(cJSON* object, const char* name, double value)
{
    setOrReplace(object, name, cJSONUtils::createNumber(value));
}

void setOrReplaceBool(cJSON* object, const char* name, bool value)
{
    setOrReplace(object, name, cJSONUtils::createBool(value));
}

void setOrReplaceString(cJSON* object, const char* name, const std::string& value)
{
    setOrReplace(object, name, cJSONUtils::createString(value));
}

}  // namespace qxjsonconfig
