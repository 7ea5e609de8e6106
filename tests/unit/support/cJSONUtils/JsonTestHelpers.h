#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/Exception.h"

// Code, error constant and top-level member names of a raised failure, read
// back from its detail.
struct RaisedFailure {
    bool raised = false;
    int32_t code = 0;
    std::string errorConstant;
    std::string detail;
    std::vector<std::string> members;
};

// The members of a detail that holds the site's location and nothing else.
inline const std::vector<std::string> locationMembersOnly = {"error_constant", "file", "line", "component"};

inline RaisedFailure catchFailure(const std::function<void()>& action)
{
    RaisedFailure failure;
    try {
        action();
    } catch (const qxerr::Exception& e) {
        failure.raised = true;
        failure.code = e.code();
        failure.detail = e.what();
        cJSON* detail = cJSON_Parse(e.what());
        const cJSON* constant = cJSON_GetObjectItemCaseSensitive(detail, "error_constant");
        if (cJSON_IsString(constant)) {
            failure.errorConstant = constant->valuestring;
        }
        for (const cJSON* m = detail != nullptr ? detail->child : nullptr; m != nullptr; m = m->next) {
            failure.members.emplace_back(m->string);
        }
        cJSON_Delete(detail);
    }
    return failure;
}

// Replaces cJSON's allocator for one scope: counts frees and lets the
// allocation numbered failAt (0-based, counted from the scope's start) fail.
class CjsonAllocatorScope {
public:
    explicit CjsonAllocatorScope(long failAt = -1)
    {
        state().failAt = failAt;
        state().allocations = 0;
        state().frees = 0;
        cJSON_Hooks hooks = {&allocate, &release};
        cJSON_InitHooks(&hooks);
    }
    ~CjsonAllocatorScope() { cJSON_InitHooks(nullptr); }
    CjsonAllocatorScope(const CjsonAllocatorScope&) = delete;
    CjsonAllocatorScope& operator=(const CjsonAllocatorScope&) = delete;

    static long frees() { return state().frees; }
    static void failFrom(long allocation) { state().failAt = state().allocations + allocation; }

private:
    struct State {
        long failAt = -1;
        long allocations = 0;
        long frees = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void* allocate(size_t size)
    {
        const long number = state().allocations++;
        if (state().failAt >= 0 && number >= state().failAt) {
            return nullptr;
        }
        return std::malloc(size);
    }
    static void release(void* p)
    {
        if (p != nullptr) {
            ++state().frees;
        }
        std::free(p);
    }
};
