// A simulated 410 board served by the simdrv linked into the test, and the
// failures the proxies throw, read back member by member.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simdrv/Pxi410Device.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"

namespace pxi410test {

inline const std::string kNode = "/dev/tamsa-unit0";
inline const std::string kPfi0 = kNode + ".pfi0";
inline const std::string kTrig3 = kNode + ".trig3";

using Tree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

struct Failure {
    bool raised = false;
    int32_t code = 0;
    std::string json;
    Tree detail{nullptr, &cJSON_Delete};

    // A member of the detail, or of one of its objects ("tamsa_debug.func").
    const cJSON* member(const std::string& dotted) const
    {
        const cJSON* at = detail.get();
        size_t start = 0;
        while (at != nullptr) {
            size_t dot = dotted.find('.', start);
            at = cJSON_GetObjectItemCaseSensitive(at, dotted.substr(start, dot - start).c_str());
            if (dot == std::string::npos) {
                return at;
            }
            start = dot + 1;
        }
        return nullptr;
    }
    std::string text(const std::string& dotted) const
    {
        const cJSON* m = member(dotted);
        return cJSON_IsString(m) ? std::string(m->valuestring) : std::string("<missing>");
    }
    std::vector<std::string> names(const std::string& dotted = "") const
    {
        const cJSON* object = dotted.empty() ? detail.get() : member(dotted);
        std::vector<std::string> out;
        for (const cJSON* c = object != nullptr ? object->child : nullptr; c != nullptr; c = c->next) {
            out.emplace_back(c->string);
        }
        return out;
    }
};

inline Failure catchFailure(const std::function<void()>& action)
{
    Failure failure;
    try {
        action();
    } catch (const qxerr::Exception& e) {
        failure.raised = true;
        failure.code = e.code();
        failure.json = e.what();
        failure.detail.reset(cJSON_Parse(e.what()));
    }
    return failure;
}

// The detail of a fixed-code failure: the site and {"tamsa_debug":{"func":func}}.
inline void expectFixedFailure(const Failure& failure, uint32_t code, const char* func)
{
    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(static_cast<uint32_t>(failure.code), code) << failure.json;
    EXPECT_EQ(failure.names(),
              (std::vector<std::string>{"error_constant", "file", "line", "component", "tamsa_debug"}))
        << failure.json;
    EXPECT_EQ(failure.names("tamsa_debug"), std::vector<std::string>{"func"});
    EXPECT_EQ(failure.text("tamsa_debug.func"), func);
}

// The detail of an errno failure: its "internal_error" and the operation.
inline void expectErrnoFailure(const Failure& failure, uint32_t code, int err, const char* func)
{
    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(static_cast<uint32_t>(failure.code), code) << failure.json;
    EXPECT_EQ(failure.text("error_constant"), "tamsa::pxi410::translateErrno()");
    const cJSON* errCode = failure.member("internal_error.code");
    ASSERT_TRUE(cJSON_IsNumber(errCode)) << failure.json;
    EXPECT_EQ(errCode->valueint, err);
    EXPECT_EQ(failure.text("tamsa_debug.func"), func);
}

// The calls the program made on one path, optionally of one kind.
inline std::vector<simdrv::CallRecord> calls(const std::string& path, const std::string& op = "")
{
    std::vector<simdrv::CallRecord> out;
    for (const simdrv::CallRecord& record : simdrv::callLog()) {
        if (record.path == path && (op.empty() || record.op == op)) {
            out.push_back(record);
        }
    }
    return out;
}

inline long long query(const std::string& path, const char* item) { return sim_410_query(path.c_str(), item); }

// Every test starts with a fresh board at kNode and an empty call log.
class BoardTest : public testing::Test {
protected:
    // Scenario options of the board.
    virtual const char* options() const { return "time=1000000000"; }

    void SetUp() override
    {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kNode.c_str(), "pxi410", options()), 0);
    }
    void TearDown() override { sim_drv_reset(); }
};

}  // namespace pxi410test
