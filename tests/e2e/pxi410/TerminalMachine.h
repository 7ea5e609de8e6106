// The simulated 410 machine of Pxi410Machine.h with what the terminal cases
// need besides: the board's terminal files (their commands, edge bursts and
// signals) and the route manager's routes, reached through the sim_ control
// functions of simdrv and of the route-library stand-in.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Pxi410Machine.h"
#include "common/TerminalCommands.h"

namespace pxi410e2e {

// The route sessions of a fresh stand-in: immediate first, then ordinary.
constexpr uint64_t kImmediateSession = 0x100000001u;
constexpr uint64_t kOrdinarySession = 0x100000002u;

inline std::string terminalFile(const char* suffix) { return kNode + "." + suffix; }

template <typename F>
void resolveIn(void* handle, F& function, const char* name)
{
    function = reinterpret_cast<F>(dlsym(handle, name));
    if (function == nullptr) {
        ADD_FAILURE() << name << " not found";
    }
}

// The terminal files of the preloaded simdrv's board.
class Terminals {
public:
    Terminals()
    {
        resolveIn(RTLD_DEFAULT, commands_, "sim_410_commands");
        resolveIn(RTLD_DEFAULT, edges_, "sim_410_edges");
        resolveIn(RTLD_DEFAULT, signal_, "sim_410_signal");
        // The board keeps the commands only while simdrv's log is on.
        void (*setLogging)(int) = nullptr;
        resolveIn(RTLD_DEFAULT, setLogging, "sim_drv_setLogging");
        if (setLogging != nullptr) {
            setLogging(1);
        }
    }
    bool ok() const { return commands_ != nullptr && edges_ != nullptr && signal_ != nullptr; }

    // The 32-byte commands the terminal accepted, in order.
    std::vector<terminalcommands::Command> commands(const char* suffix)
    {
        const std::string file = terminalFile(suffix);
        std::vector<uint8_t> bytes(commands_(file.c_str(), nullptr, 0));
        commands_(file.c_str(), bytes.data(), bytes.size());
        return terminalcommands::split(bytes);
    }
    int edges(const char* suffix, uint64_t first, uint64_t period, uint32_t count, uint32_t edge = 1)
    {
        return edges_(terminalFile(suffix).c_str(), first, period, count, edge);
    }
    // count 0: without end.
    int signal(const char* suffix, uint64_t first, uint64_t period, uint32_t count, uint32_t edge = 1)
    {
        return signal_(terminalFile(suffix).c_str(), first, period, count, edge);
    }

private:
    size_t (*commands_)(const char*, void*, size_t) = nullptr;
    int (*edges_)(const char*, uint64_t, uint64_t, uint32_t, uint32_t) = nullptr;
    int (*signal_)(const char*, uint64_t, uint64_t, uint32_t, uint32_t) = nullptr;
};

using terminalcommands::command;

// The route manager's routes, from the stand-in the test keeps loaded.
class Routes {
public:
    Routes() : handle_(dlopen("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL))
    {
        if (handle_ == nullptr) {
            ADD_FAILURE() << "route stand-in not found: " << dlerror();
            return;
        }
        resolveIn(handle_, routeCount_, "sim_meroRouteCount");
        resolveIn(handle_, routeState_, "sim_meroRouteState");
        resolveIn(handle_, hasImmediate_, "sim_meroHasImmediateRoute");
        resolveIn(handle_, immediateAttributes_, "sim_meroImmediateRouteAttributes");
        resolveIn(handle_, heldBy_, "sim_meroTerminalHeldBy");
        resolveIn(handle_, liveAttributes_, "sim_meroLiveAttributesCount");
        resolveIn(handle_, callsTo_, "sim_meroCallsTo");
        resolveIn(handle_, addDevice_, "sim_meroAddDevice");
    }
    ~Routes()
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;

    bool ok() const { return callsTo_ != nullptr && addDevice_ != nullptr; }
    // Makes another device of a model ("410", "410H", "220T") known to the
    // route manager besides those of the machine's configuration.
    void addDevice(const char* device, const char* model) { ASSERT_EQ(addDevice_(device, model), 0) << device; }
    size_t count(uint64_t session) { return routeCount_(session); }
    // 0 no such route, 1 calculated, 2 reserved, 3 programmed.
    int32_t state(uint64_t session, uint32_t route) { return routeState_(session, route); }
    bool hasImmediate(const char* src, const char* dest)
    {
        return hasImmediate_(kImmediateSession, src, dest) != 0;
    }
    std::string immediateAttributes(const char* src, const char* dest)
    {
        const char* text = immediateAttributes_(kImmediateSession, src, dest);
        return text != nullptr ? text : "<no route>";
    }
    uint64_t heldBy(const char* terminal) { return heldBy_(terminal); }
    size_t liveAttributes() { return liveAttributes_(); }
    size_t callsTo(const char* name) { return callsTo_(name); }

private:
    void* handle_;
    size_t (*routeCount_)(uint64_t) = nullptr;
    int32_t (*routeState_)(uint64_t, uint32_t) = nullptr;
    int32_t (*hasImmediate_)(uint64_t, const char*, const char*) = nullptr;
    const char* (*immediateAttributes_)(uint64_t, const char*, const char*) = nullptr;
    uint64_t (*heldBy_)(const char*) = nullptr;
    size_t (*liveAttributes_)() = nullptr;
    size_t (*callsTo_)(const char*) = nullptr;
    int32_t (*addDevice_)(const char*, const char*) = nullptr;
};

class TerminalMachine : public Pxi410Machine {
protected:
    void SetUp() override
    {
        Pxi410Machine::SetUp();
        ASSERT_TRUE(terminals.ok());
        ASSERT_TRUE(routeState.ok());
        vi = open();
        ASSERT_NE(vi, 0u);
    }
    void TearDown() override
    {
        if (vi != 0) {
            EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
        }
    }

    ViSession vi = 0;
    Terminals terminals;
    Routes routeState;
};

}  // namespace pxi410e2e
