// Helpers of the 220T cases that run through the built libtamsa.so.1 in a
// simulated machine (session.scenario): the simulated routers' control
// calls (simdrv is preloaded, so they are found in the process), and the
// route-manager stand-in, which the fixture keeps loaded so that its state
// outlives the sessions that load and unload it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tamsa.h"

namespace routere2e {

constexpr char kNode[] = "/dev/qxsim/tamsa220t0";
constexpr char kSecondNode[] = "/dev/qxsim/tamsa220t1";
// The configured alias of the first module, and the second module's PXI
// descriptor (bus 3, device 14, function 1).
constexpr char kAlias[] = "Router";
constexpr char kSecondDescriptor[] = "PXI3::14::1::INSTR";
// The stand-in's first session handle: the first session's immediate one.
constexpr uint64_t kFirstSession = 0x100000001ull;

template <class Function>
Function* lookUp(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (address == nullptr) ADD_FAILURE() << name << " not found";
    return reinterpret_cast<Function*>(address);
}

// ---------------------------------------------------------------- router

inline uint64_t reg(uint32_t id, uint32_t index = 0, const char* node = kNode) {
    uint64_t value = 0;
    EXPECT_EQ(lookUp<int(const char*, uint32_t, uint32_t, uint64_t*)>(RTLD_DEFAULT, "sim_220t_get")(node, id, index,
                                                                                                   &value),
              0)
        << std::hex << id << " " << index;
    return value;
}

inline void setReg(uint32_t id, uint32_t index, uint64_t value, const char* node = kNode) {
    ASSERT_EQ(lookUp<int(const char*, uint32_t, uint32_t, uint64_t)>(RTLD_DEFAULT, "sim_220t_set")(node, id, index,
                                                                                                  value),
              0)
        << std::hex << id << " " << index;
}

// See simdrv's sim_220t_fail: after `skip` calls of `id`, `times` calls fail
// with errno `err`, or with the driver's status when err is 0.
inline void failCall(uint32_t id, int err, int32_t status, uint32_t skip = 0, int32_t times = 1) {
    ASSERT_EQ((lookUp<int(const char*, uint32_t, int, int32_t, uint32_t, int32_t)>(RTLD_DEFAULT, "sim_220t_fail")(
                  kNode, id, err, status, skip, times)),
              0);
}

// 0: acquiring a privilege another file holds waits; else it fails with
// errno `err`.
inline void privilegeMode(int err) {
    ASSERT_EQ(lookUp<int(const char*, int)>(RTLD_DEFAULT, "sim_220t_privilegeMode")(kNode, err), 0);
}

inline void setMeasurement(double hz, uint64_t edges, uint64_t elapsed, uint32_t delayMs) {
    ASSERT_EQ((lookUp<int(const char*, double, uint64_t, uint64_t, uint32_t)>(RTLD_DEFAULT,
                                                                            "sim_220t_setMeasurement")(
                  kNode, hz, edges, elapsed, delayMs)),
              0);
}

struct Image {
    std::vector<uint8_t> bytes;
    uint32_t pathSelect = 0;

    uint64_t field(size_t offset, size_t width) const {
        uint64_t value = 0;
        for (size_t k = 0; k < width; ++k) value |= uint64_t{bytes[offset + k]} << (8 * k);
        return value;
    }
    uint64_t tuningWord() const { return field(0, 8); }
    uint64_t postDividerOn() const { return field(8, 1); }
    uint64_t postDividerValue() const { return field(9, 1); }
    uint64_t fpgaDivider() const { return field(12, 4); }
    uint64_t pllUsed() const { return field(16, 1); }
    uint64_t pllHalved() const { return field(17, 1); }
    uint64_t fpgaPath() const { return field(18, 1); }
};

inline Image image() {
    Image out;
    out.bytes.assign(32, 0);
    EXPECT_EQ((lookUp<int(const char*, uint8_t*, uint32_t*)>(RTLD_DEFAULT, "sim_220t_image")(kNode, out.bytes.data(),
                                                                                            &out.pathSelect)),
              0);
    return out;
}

inline size_t remoteCallCount() { return lookUp<size_t(const char*)>(RTLD_DEFAULT, "sim_220t_callCount")(kNode); }

// Turns on simdrv's log, which keeps the router's remote calls for
// remoteCall (they are counted in any case).
inline void recordRemoteCalls() { lookUp<void(int)>(RTLD_DEFAULT, "sim_drv_setLogging")(1); }

// The identifier of the index-th remote call the router served, when it
// was recorded.
inline uint32_t remoteCall(size_t index) {
    uint32_t id = 0, size = 0;
    uint8_t in[64];
    EXPECT_EQ((lookUp<int(const char*, size_t, uint32_t*, uint8_t*, uint32_t*)>(RTLD_DEFAULT, "sim_220t_call")(
                  kNode, index, &id, in, &size)),
              0);
    return id;
}

inline bool noPrivilegeHeld() {
    for (uint32_t privilege = 0; privilege < 4; ++privilege)
        if (reg(0x200301, privilege) != 0) return false;
    return true;
}

// ---------------------------------------------------------------- route manager

class RouteManager {
public:
    RouteManager() : handle(dlopen("libqxmeroapi.so.1", RTLD_NOW | RTLD_GLOBAL)) {
        if (handle == nullptr) ADD_FAILURE() << dlerror();
    }
    ~RouteManager() {
        if (handle != nullptr) dlclose(handle);
    }
    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    bool loaded() const { return handle != nullptr; }
    size_t openSessionCount() const { return lookUp<size_t()>(handle, "sim_meroOpenSessionCount")(); }
    size_t callsTo(const char* name) const { return lookUp<size_t(const char*)>(handle, "sim_meroCallsTo")(name); }
    uint64_t terminalHeldBy(const char* terminal) const {
        return lookUp<uint64_t(const char*)>(handle, "sim_meroTerminalHeldBy")(terminal);
    }
    std::string immediateRouteAttributes(const char* source, const char* destination,
                                         uint64_t session = kFirstSession) const {
        const char* text = lookUp<const char*(uint64_t, const char*, const char*)>(
            handle, "sim_meroImmediateRouteAttributes")(session, source, destination);
        return text != nullptr ? text : "<no route>";
    }
    size_t routeCount(uint64_t session = kFirstSession) const {
        return lookUp<size_t(uint64_t)>(handle, "sim_meroRouteCount")(session);
    }
    uint32_t deviceResetCount(const char* device) const {
        return lookUp<uint32_t(const char*)>(handle, "sim_meroDeviceResetCount")(device);
    }
    bool deviceResetting(const char* device) const {
        return lookUp<int32_t(const char*)>(handle, "sim_meroDeviceResetting")(device) != 0;
    }
    // Makes a device of a model ("410", "410H", "220T") known to the route
    // manager besides those of the machine's configuration.
    void addDevice(const char* device, const char* model) const {
        ASSERT_EQ((lookUp<int32_t(const char*, const char*)>(handle, "sim_meroAddDevice")(device, model)), 0) << device;
    }
    // Removing an immediate route that does not exist fails with -89131.
    void setStrictRemoval(bool strict) const {
        lookUp<void(int32_t)>(handle, "sim_meroSetStrictRemoval")(strict ? 1 : 0);
    }
    void injectFailure(const char* name, int32_t code, uint32_t skip = 0, int32_t times = 1) const {
        ASSERT_EQ((lookUp<int32_t(const char*, int32_t, uint32_t, int32_t)>(handle, "sim_meroInjectFailure")(
                      name, code, skip, times)),
                  0);
    }

private:
    void* handle;
};

// ---------------------------------------------------------------- sessions

inline ViSession openSession(const char* name, ViBoolean reset = VI_FALSE) {
    ViSession vi = 0;
    const ViStatus status = tamsa_init(name, VI_FALSE, reset, &vi);
    EXPECT_EQ(status, VI_SUCCESS) << name;
    return vi;
}

inline ViInt32 int32Attribute(ViSession vi, ViAttr attribute) {
    ViInt32 value = -7;
    EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "", attribute, &value), VI_SUCCESS) << attribute;
    return value;
}

inline ViReal64 real64Attribute(ViSession vi, ViAttr attribute) {
    ViReal64 value = -7.0;
    EXPECT_EQ(tamsa_GetAttributeViReal64(vi, "", attribute, &value), VI_SUCCESS) << attribute;
    return value;
}

inline ViBoolean booleanAttribute(ViSession vi, ViAttr attribute) {
    ViBoolean value = 7;
    EXPECT_EQ(tamsa_GetAttributeViBoolean(vi, "", attribute, &value), VI_SUCCESS) << attribute;
    return value;
}

inline std::string stringAttribute(ViSession vi, ViAttr attribute) {
    char text[256] = "untouched";
    EXPECT_EQ(tamsa_GetAttributeViString(vi, "", attribute, sizeof text, text), VI_SUCCESS) << attribute;
    return text;
}

}  // namespace routere2e
