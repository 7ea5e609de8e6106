#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/Exception.h"

namespace tidextest {

// A failure raised as the library's exception: its code and its detail.
struct Raised {
    bool raised = false;
    int32_t code = 0;
    std::string what;

    // The detail member at a path of names ("tamsa_debug", "func"); NULL
    // when absent. The tree lives as long as this object.
    const cJSON* member(std::initializer_list<const char*> path) const {
        if (!tree)
            tree.reset(cJSON_Parse(what.c_str()));
        const cJSON* item = tree.get();
        for (const char* name : path)
            item = cJSON_GetObjectItemCaseSensitive(item, name);
        return item;
    }
    std::string text(std::initializer_list<const char*> path) const {
        const cJSON* item = member(path);
        return cJSON_IsString(item) ? item->valuestring : "<absent>";
    }

private:
    struct Deleter {
        void operator()(cJSON* item) const { cJSON_Delete(item); }
    };
    mutable std::unique_ptr<cJSON, Deleter> tree;
};

inline Raised raisedBy(const std::function<void()>& action) {
    Raised raised;
    try {
        action();
    } catch (const qxerr::Exception& e) {
        raised.raised = true;
        raised.code = e.code();
        raised.what = e.what();
    }
    return raised;
}

} // namespace tidextest
