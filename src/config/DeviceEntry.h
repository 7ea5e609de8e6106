#pragma once

// One configured device: its persistent token and two JSON objects, the
// persistent attributes (stored in the configuration file) and the run-time
// attributes. The objects belong to the configuration data the entry was
// built from; the entry is valid while that data lives.

#include <string>
#include <utility>

struct cJSON;

namespace qxjsonconfig {

class DeviceEntry {
public:
    DeviceEntry(std::string token, cJSON* persistent, cJSON* runtime)
        : token_(std::move(token)), persistent_(persistent), runtime_(runtime) {}

    // 0: the run-time object, 1: the persistent object, NULL otherwise.
    cJSON* getJson(int which) const {
        return which == 0 ? runtime_ : which == 1 ? persistent_ : nullptr;
    }
    const std::string& getToken() const { return token_; }

private:
    std::string token_;
    cJSON* persistent_;
    cJSON* runtime_;
};

}  // namespace qxjsonconfig
