// A bench for the 220T experts that route: a real register proxy on
// simdrv's simulated router, the route-manager stand-in loaded as the
// library would load it, and a small expert manager that hands out a real
// terminal catalogue, a real privilege expert on the proxy and a strict
// mock of the clock-generation expert.
//
// The experts reach the route library through InterleavedMero, which
// forwards every entry point and notes how many remote calls the router
// had served before it, so that the two logs read as one timeline:
// remote calls as "0x200301(3)" (input fields but the running status, in
// decimal), route-library calls as the stand-in logs them.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pxie220t/PrivilegeExpert.h"
#include "pxie220t/TerminalExpert.h"
#include "pxie220t/iExpertManager.h"
#include "pxie220t/iRoutingExpert.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"
#include "support/mero/MeroLibInterface.h"
#include "support/mero/loadMeroLib.h"
#include "unit/pxie220t/MockClockGenerationExpert.h"
#include "unit/pxie220t/RemoteCallLayouts.h"
#include "unit/support/mero/MeroStandIn.h"

namespace expertbench {

constexpr char kPath[] = "/dev/qxsim/tamsa220t0";
constexpr char kDevice[] = "Dev1";
// What the stand-in hands out first after a reset.
constexpr uint64_t kFirstSession = 0x100000001ull;
constexpr uint32_t kFirstRoute = 0x80000001u;

class ExpertManagerFake : public tamsa::pxie220t::iExpertManager {
public:
    explicit ExpertManagerFake(tamsa220::iInterfaceProxy_tamsa* proxy) : privilege(proxy) {}

    tamsa::pxie220t::iTerminalExpert* getTerminalExpert() override { return &terminal; }
    tamsa::pxie220t::iPrivilegeExpert* getPrivilegeExpert() override { return &privilege; }
    tamsa::pxie220t::iRoutingExpert* getRoutingExpert() override { return routing; }
    tamsa::pxie220t::iClockGenerationExpert* getClockGenerationExpert() override { return &clockGeneration; }

    tamsa::pxie220t::TerminalExpert terminal;
    tamsa::pxie220t::PrivilegeExpert privilege;
    testing::StrictMock<MockClockGenerationExpert> clockGeneration;
    tamsa::pxie220t::iRoutingExpert* routing = nullptr;
};

// The remote calls served so far, from `first` on, rendered.
inline std::string renderRemoteCall(size_t index) {
    uint32_t id = 0, size = 0;
    uint8_t in[64] = {};
    EXPECT_EQ(sim_220t_call(kPath, index, &id, in, &size), 0);
    char head[16];
    std::snprintf(head, sizeof head, "0x%06x(", id);
    std::string text = head;
    for (const auto& layout : remotecalls::layouts()) {
        if (layout.id != id) continue;
        for (size_t k = 0; k + 1 < layout.in.size(); ++k) {
            uint64_t value = 0;
            std::memcpy(&value, in + layout.in[k].offset, layout.in[k].size);
            if (k != 0) text += ", ";
            text += std::to_string(value);
        }
    }
    return text + ")";
}

// The real proxy, noting the index list of every storage read: the driver
// reads it through an address that the router's log cannot follow.
class BenchProxy : public tamsa220::tInterfaceProxy_tamsa {
public:
    void readStorageWords(const uint8_t* index, uint16_t* words, uint64_t count, tStatus& status) override {
        storageIndexes.emplace_back(index, index + count);
        tInterfaceProxy_tamsa::readStorageWords(index, words, count, status);
    }
    std::vector<std::vector<uint8_t>> storageIndexes;
};

class InterleavedMero : public qxmeroapi::dynlib::MeroLibInterface {
public:
    explicit InterleavedMero(qxmeroapi::dynlib::MeroLibInterface& inner) : inner(inner) {}

#define QXMEROAPI_ENTRY(name, result, params, args)                        \
    bool has_##name() const override { return inner.has_##name(); }       \
    result name params override {                                         \
        routerCallsBefore.push_back(sim_220t_callCount(kPath));           \
        return inner.name args;                                           \
    }
#include "support/mero/MeroEntryPoints.def"

    // Forgets what both logs hold so far.
    void clear() {
        meroStandIn::clearCalls();
        routerCallsBefore.clear();
        routerFirst = sim_220t_callCount(kPath);
    }

    std::vector<std::string> timeline() const {
        const std::vector<std::string> mero = meroStandIn::calls();
        EXPECT_EQ(mero.size(), routerCallsBefore.size()) << "route-library calls that bypassed the bench";
        std::vector<std::string> out;
        size_t next = routerFirst;
        for (size_t k = 0; k < mero.size() && k < routerCallsBefore.size(); ++k) {
            while (next < routerCallsBefore[k]) out.push_back(renderRemoteCall(next++));
            out.push_back(mero[k]);
        }
        for (const size_t end = sim_220t_callCount(kPath); next < end;) out.push_back(renderRemoteCall(next++));
        return out;
    }

    size_t remoteCallsSinceClear() const { return sim_220t_callCount(kPath) - routerFirst; }

private:
    qxmeroapi::dynlib::MeroLibInterface& inner;
    std::vector<size_t> routerCallsBefore;
    size_t routerFirst = 0;
};

// The simulated router's registers and privilege holds, for the benches
// of this folder.
struct RouterRegisters {
    static uint64_t reg(uint32_t id, uint32_t index = 0) {
        uint64_t value = 0;
        EXPECT_EQ(sim_220t_get(kPath, id, index, &value), 0) << std::hex << id << " " << index;
        return value;
    }
    static void setReg(uint32_t id, uint32_t index, uint64_t value) {
        ASSERT_EQ(sim_220t_set(kPath, id, index, value), 0) << std::hex << id << " " << index;
    }
    static uint64_t holds(uint32_t privilege) { return reg(0x200301, privilege); }
    static bool noPrivilegeHeld() {
        for (uint32_t privilege = 0; privilege < 4; ++privilege)
            if (holds(privilege) != 0) return false;
        return true;
    }
};

class ExpertBench : public testing::Test, public RouterRegisters {
protected:
    void SetUp() override {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        nQXKORES100::tStatus status;
        proxy.openDevice(kPath, &status);
        ASSERT_EQ(status.code, 0);
        library = qxmeroapi::dynlib::loadMeroLib();
        mero = std::make_unique<InterleavedMero>(library->interface());
        meroStandIn::reset();
        mero->clear();
    }
    void TearDown() override {
        proxy.close();
        sim_drv_reset();
    }

    BenchProxy proxy;
    ExpertManagerFake manager{&proxy};
    std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> library;
    std::unique_ptr<InterleavedMero> mero;
};

// The failure's code, and "func" as the only member of its debug object.
inline void expectFailure(const std::function<void()>& operation, int32_t code, const std::string& func,
                          const std::string& what = "") {
    try {
        operation();
        ADD_FAILURE() << what << ": nothing thrown";
    } catch (const qxerr::Exception& failure) {
        EXPECT_EQ(failure.code(), code) << what << ": " << failure.what();
        EXPECT_NE(std::string(failure.what()).find(R"("tamsa_debug":{"func":")" + func + R"("})"), std::string::npos)
            << what << ": " << failure.what();
    }
}

// The code of what the operation throws; 0 when it returns.
inline int32_t thrownCode(const std::function<void()>& operation, std::string* detail = nullptr) {
    try {
        operation();
    } catch (const qxerr::Exception& failure) {
        if (detail != nullptr) *detail = failure.what();
        return failure.code();
    }
    return 0;
}

}  // namespace expertbench
