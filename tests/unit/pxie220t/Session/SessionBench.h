// A bench for the 220T session: simdrv's simulated router at the module's
// node, device entries over JSON objects the bench owns, and the
// route-manager stand-in loaded as the session loads it.
//
// Sessions made with open() get a route library whose entry points all go
// through recording wrappers: each notes how many remote calls the router
// had served before it, so the stand-in's log and the router's read as one
// timeline (remote calls as "0x200301(3)", route-library calls as the
// stand-in logs them), and a test may hook each call.
#pragma once

#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/DeviceEntry.h"
#include "pxie220t/Pxie220tSession.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"
#include "support/mero/MeroLib.h"
#include "support/mero/loadMeroLib.h"
#include "unit/pxie220t/ExpertBench.h"
#include "unit/support/mero/MeroStandIn.h"

namespace sessionbench {

using expertbench::kPath;
constexpr char kAlias[] = "Dev1";

// The persistent and run-time objects of one device entry.
class EntryJson {
public:
    EntryJson()
        : persistent(cJSON_Parse(R"({"alias":"Dev1","serial_number":"1A2B","simulated":false,"device_id":23089,
                                     "subsystem_id":18,"pxi_chassis_number":1,"pxi_slot_number":2})")),
          runtime(cJSON_Parse(R"({"is_present":true,"interface_path":"/dev/qxsim/tamsa220t0","pci_bus":2,
                                  "pci_device":0,"pci_function":0})")) {}
    ~EntryJson() {
        cJSON_Delete(persistent);
        cJSON_Delete(runtime);
    }
    EntryJson(const EntryJson&) = delete;
    EntryJson& operator=(const EntryJson&) = delete;

    qxjsonconfig::DeviceEntry entry() const {
        return qxjsonconfig::DeviceEntry("PCI:VEN_ABCD&DEV_5A31&SUBSYS_ABCD0012&REV_01/0000:00:e0:00", persistent,
                                         runtime);
    }
    // which: 1 persistent, 0 run-time.
    void remove(int which, const char* name) { cJSON_DeleteItemFromObject(object(which), name); }
    void setString(int which, const char* name, const char* value) {
        remove(which, name);
        cJSON_AddStringToObject(object(which), name, value);
    }
    void setNumber(int which, const char* name, double value) {
        remove(which, name);
        cJSON_AddNumberToObject(object(which), name, value);
    }

    cJSON* persistent;
    cJSON* runtime;

private:
    cJSON* object(int which) const { return which == 1 ? persistent : runtime; }
};

// ---------------------------------------------------------------- recording route library

struct Recorder {
    std::vector<size_t> routerCallsBefore;
    size_t routerFirst = 0;
    // Called before each route-library call, with the entry point's name.
    std::function<void(const char*)> hook;
    void* original[qxmeroapi::dynlib::MeroLib::kEntryPointCount] = {};
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

inline size_t entryIndex(const char* name) {
    const std::string symbol = std::string("qxmeroapi_") + name;
    for (size_t k = 0; k < qxmeroapi::dynlib::MeroLib::kEntryPointCount; ++k)
        if (symbol == qxmeroapi::dynlib::MeroLib::symbolName(k)) return k;
    ADD_FAILURE() << name << " is not an entry point";
    return 0;
}

inline void noteRouteCall(const char* name) {
    recorder().routerCallsBefore.push_back(sim_220t_callCount(kPath));
    if (recorder().hook) recorder().hook(name);
}

#define QXMEROAPI_ENTRY(name, result, params, args)                                                    \
    inline result recording_##name params {                                                            \
        noteRouteCall(#name);                                                                          \
        static const size_t index = entryIndex(#name);                                                 \
        return reinterpret_cast<result(*) params>(recorder().original[index]) args;                    \
    }
#include "support/mero/MeroEntryPoints.def"

// The library as loadMeroLib loads it, every entry point replaced by its
// recording wrapper.
inline std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> loadRecordingMeroLib() {
    auto library = qxmeroapi::dynlib::loadMeroLib();
    for (size_t k = 0; k < qxmeroapi::dynlib::MeroLib::kEntryPointCount; ++k)
        recorder().original[k] = dlsym(library->handle(), qxmeroapi::dynlib::MeroLib::symbolName(k));
#define QXMEROAPI_ENTRY(name, result, params, args) \
    library->interface().setEntryPoint(entryIndex(#name), reinterpret_cast<void*>(&recording_##name));
#include "support/mero/MeroEntryPoints.def"
    return library;
}

// Forgets what both logs hold so far.
inline void clearTimeline() {
    meroStandIn::clearCalls();
    recorder().routerCallsBefore.clear();
    recorder().routerFirst = sim_220t_callCount(kPath);
}

inline std::vector<std::string> timeline() {
    const std::vector<std::string> mero = meroStandIn::calls();
    const std::vector<size_t>& before = recorder().routerCallsBefore;
    EXPECT_EQ(mero.size(), before.size()) << "route-library calls that bypassed the recorder";
    std::vector<std::string> out;
    size_t next = recorder().routerFirst;
    for (size_t k = 0; k < mero.size() && k < before.size(); ++k) {
        while (next < before[k]) out.push_back(expertbench::renderRemoteCall(next++));
        out.push_back(mero[k]);
    }
    for (const size_t end = sim_220t_callCount(kPath); next < end;) out.push_back(expertbench::renderRemoteCall(next++));
    return out;
}

// ---------------------------------------------------------------- fixture

class SessionBench : public testing::Test, public expertbench::RouterRegisters {
protected:
    void SetUp() override {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        recorder() = Recorder{};
    }
    void TearDown() override {
        session.reset();
        if (standIn != nullptr) dlclose(standIn);
        sim_drv_reset();
    }

    // Keeps the stand-in loaded beyond the sessions, so that its state can
    // still be read after they are gone.
    void keepStandInLoaded() {
        standIn = dlopen(meroStandIn::kLibrary, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(standIn, nullptr) << dlerror();
        meroStandIn::reset();
    }

    // A session on the router with the recording route library. The
    // stand-in's control functions are looked up in the whole process,
    // which ties it to the program: after the first one, it stays loaded.
    void open(tamsa::Pxie220tDeviceInfo info = {kAlias, 0x5A31, 0x1A2B}) { openInto(session, std::move(info)); }

    // Such a session into `into`: a further one on the same module, made
    // the same way, which its owner ends before the bench's TearDown.
    static void openInto(std::unique_ptr<tamsa::Pxie220tSession>& into,
                         tamsa::Pxie220tDeviceInfo info = {kAlias, 0x5A31, 0x1A2B}) {
        auto proxy = std::make_unique<tamsa220::tInterfaceProxy_tamsa>();
        nQXKORES100::tStatus status;
        proxy->openDevice(kPath, &status);
        ASSERT_EQ(status.code, 0);
        into = std::make_unique<tamsa::Pxie220tSession>(std::move(proxy), std::move(info), loadRecordingMeroLib());
    }

    // The operations on simulated devices since the last reset of simdrv:
    // "open path", "close path", "ioctl 0x...".
    static std::vector<std::string> deviceFileOperations() {
        std::vector<std::string> out;
        for (const simdrv::CallRecord& call : simdrv::callLog())
            if (call.op == "open" || call.op == "close") out.push_back(call.op + " " + call.path);
        return out;
    }

    void* standIn = nullptr;
    std::unique_ptr<tamsa::Pxie220tSession> session;
};

using expertbench::expectFailure;
using expertbench::thrownCode;

}  // namespace sessionbench
