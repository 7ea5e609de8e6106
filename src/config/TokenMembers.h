#pragma once

// The members of a JSON object by name, compared byte for byte as device
// tokens are, read once: a pass that looks up every device's member finds
// each at once, not by a walk of the object per device. The first member
// of a name is the one found, as getTokenMember finds it. The object must
// outlive the index and keep its members while it is used.

#include <string_view>
#include <unordered_map>

struct cJSON;

namespace qxjsonconfig {

class TokenMembers {
public:
    // Anything but an object has no members.
    explicit TokenMembers(const cJSON* object);

    // NULL where the object has no member of that name.
    cJSON* find(const char* token) const;
    // Fails as getTokenMember does where there is none.
    cJSON* get(const char* token) const;

private:
    const cJSON* object_;
    std::unordered_map<std::string_view, cJSON*> members_;
};

}  // namespace qxjsonconfig
