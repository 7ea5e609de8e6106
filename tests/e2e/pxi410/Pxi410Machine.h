// The simulated machine of a 410 as a test case sees it: the board served
// by the preloaded simdrv, the route-library and client-library stand-ins
// that libtamsa.so.1 loads, and the service scenario of the board's alias.
// Thin wrappers of their sim_ control functions; the test keeps both
// stand-ins loaded, so that their counts outlive the sessions.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tamsa.h"
#include "tidex/SimClient.h"

namespace pxi410e2e {

inline const char* const kAlias = "Dev1";
inline const std::string kNode = "/dev/tsync0";
inline const char* const kSelectionFile = "/var/lib/tamsa/syncConfig.txt";

// The service of the alias: the five default instances, the GPS and IRIG-B
// values the session reads, and whether the host time is synchronised.
inline std::string serviceScenario(const char* hostTimeSynchronized = "true")
{
    return std::string(R"({"devices":{"Dev1":{
  "attributes":{"isHostTimeSynchronized":)") +
           hostTimeSynchronized + R"(},
  "timeReferences":[
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":false,"priority":0}},
    {"name":"IEEE 802.1AS-2011_1","attributes":{"type":"IEEE 802.1AS-2011","isEnabled":false,"priority":1}},
    {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false,"priority":2,
      "lastBoardTimestampRead":1700000001000000000,"lastTimestampRead":1700000000500000000}},
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":false,"priority":3,
      "latitude":"48.1372","longitude":"11.5756","altitude":"519.5",
      "eastVelocity":"0.25","northVelocity":"-1.5","upVelocity":"0",
      "last board timestamp read":"1700000002000000003","last timestamp read":"1700000001999999999"}},
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4}}]}}})";
}

// The preloaded simdrv's 410 control functions.
class Board {
public:
    Board()
    {
        resolve(set_, "sim_410_set");
        resolve(inject_, "sim_410_inject");
        resolve(query_, "sim_410_query");
    }
    bool ok() const { return set_ != nullptr && inject_ != nullptr && query_ != nullptr; }

    int set(const char* option, const std::string& value, const std::string& path = kNode)
    {
        return set_(path.c_str(), option, value.c_str());
    }
    int inject(const char* op, unsigned long request, long result, int err, int times = 1,
               const std::string& path = kNode)
    {
        return inject_(path.c_str(), op, request, result, err, times);
    }
    long long query(const char* item, const std::string& path = kNode) { return query_(path.c_str(), item); }

private:
    template <typename F>
    void resolve(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
        if (function == nullptr) {
            ADD_FAILURE() << name << " not found: is simdrv preloaded?";
        }
    }

    int (*set_)(const char*, const char*, const char*) = nullptr;
    int (*inject_)(const char*, const char*, unsigned long, long, int, int) = nullptr;
    long long (*query_)(const char*, const char*) = nullptr;
};

// The route-library stand-in, opened by the test itself first.
class RouteManager {
public:
    RouteManager() : handle_(dlopen("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL))
    {
        if (handle_ == nullptr) {
            ADD_FAILURE() << "route stand-in not found: " << dlerror();
            return;
        }
        resolve(reset_, "sim_meroReset");
        resolve(setLogging_, "sim_meroSetLogging");
        resolve(callCount_, "sim_meroCallCount");
        resolve(call_, "sim_meroCall");
        resolve(sessionState_, "sim_meroSessionState");
        resolve(deviceResetCount_, "sim_meroDeviceResetCount");
    }
    ~RouteManager()
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    bool ok() const { return deviceResetCount_ != nullptr && setLogging_ != nullptr; }
    // A fresh manager that logs the calls the cases read back.
    void reset()
    {
        reset_();
        setLogging_(1);
    }
    std::vector<std::string> calls()
    {
        std::vector<std::string> lines;
        for (size_t i = 0, n = callCount_(); i < n; ++i) {
            lines.emplace_back(call_(i));
        }
        return lines;
    }
    // 1 open ordinary, 2 open immediate, 3 destroyed.
    int32_t sessionState(uint64_t session) { return sessionState_(session); }
    uint32_t deviceResetCount(const char* device) { return deviceResetCount_(device); }

private:
    template <typename F>
    void resolve(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(handle_, name));
        if (function == nullptr) {
            ADD_FAILURE() << "route stand-in lacks " << name;
        }
    }

    void* handle_;
    void (*reset_)() = nullptr;
    void (*setLogging_)(int32_t) = nullptr;
    size_t (*callCount_)() = nullptr;
    const char* (*call_)(size_t) = nullptr;
    int32_t (*sessionState_)(uint64_t) = nullptr;
    uint32_t (*deviceResetCount_)(const char*) = nullptr;
};

// Every case starts with the service scenario of the alias and fresh logs.
class Pxi410Machine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.ok());
        ASSERT_TRUE(routes.ok());
        ASSERT_TRUE(client.ok());
        client.reset();
        client.setLogging(true);
        routes.reset();
        ASSERT_EQ(client.loadScenario(serviceScenario()), 0);
    }

    ViSession open(ViBoolean reset = VI_FALSE)
    {
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init(kAlias, VI_FALSE, reset, &vi), VI_SUCCESS);
        return vi;
    }

    static void writeSelectionFile(const char* text)
    {
        FILE* file = std::fopen(kSelectionFile, "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    }

    // A counter of the service's state of the alias ("bringDowns", ...).
    int serviceCount(const char* counter)
    {
        const std::string state = client.state();
        const std::string device = "\"Dev1\":{";
        const size_t at = state.find(device);
        const size_t member = state.find(std::string("\"") + counter + "\":", at);
        if (at == std::string::npos || member == std::string::npos) {
            return -1;
        }
        return std::stoi(state.substr(member + std::string(counter).size() + 3));
    }

    Board board;
    RouteManager routes;
    tidextest::SimClient client;
};

}  // namespace pxi410e2e
