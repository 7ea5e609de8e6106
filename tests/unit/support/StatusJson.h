// Test helpers for status records: an owning record and its detail as a
// parsed tree with the member names in order.
#pragma once

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "support/qxerr.h"

namespace statusjson {

// Copying is deleted because two records sharing one JSON buffer would both release it.
struct OwnedStatus {
    qxerr_Status status = QXERR_STATUS_INIT;
    OwnedStatus() = default;
    OwnedStatus(const OwnedStatus&) = delete;
    OwnedStatus& operator=(const OwnedStatus&) = delete;
    ~OwnedStatus() {
        // A capacity of zero skips the call, so a record that was never filled is destroyed
        // without using its reallocJson pointer.
        if (status.capacity != 0) {
            status.reallocJson(&status, 0);
        }
    }
    qxerr_Status* get() { return &status; }
    std::string text() const { return status.json != nullptr ? std::string(status.json) : std::string(); }
};

using Tree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Text that does not parse gives a Tree holding null, which both helpers below accept.
inline Tree parse(const char* text) { return Tree(cJSON_Parse(text != nullptr ? text : ""), &cJSON_Delete); }

// Repeated names are kept. Pass an object: array elements have a null name, which std::string
// cannot be built from.
inline std::vector<std::string> memberNames(const cJSON* object) {
    std::vector<std::string> names;
    for (const cJSON* child = object != nullptr ? object->child : nullptr; child != nullptr; child = child->next) {
        names.emplace_back(child->string);
    }
    return names;
}

// An absent member and one that is not a string give the same marker.
inline std::string stringMember(const cJSON* object, const char* name) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(member) ? std::string(member->valuestring) : std::string("<missing>");
}

}  // namespace statusjson
