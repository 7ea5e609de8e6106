// Test access to the route-manager stand-in: its sim_ control functions,
// looked up in the process once loadMeroLib has loaded it, and helpers
// over the call log.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace meroStandIn {

constexpr const char* kLibrary = "libqxmeroapi.so.1";

// Whether the library is loaded in the process (asks without loading it).
inline bool isLoaded() {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

template <class Function>
Function* sim(const char* name) {
  void* address = dlsym(RTLD_DEFAULT, name);
  if (address == nullptr) ADD_FAILURE() << name << " not found; is the stand-in loaded?";
  return reinterpret_cast<Function*>(address);
}

// A fresh manager that logs the calls, since the tests read them back.
inline void reset() {
  sim<void()>("sim_meroReset")();
  sim<void(int32_t)>("sim_meroSetLogging")(1);
}

// Makes a device of a model ("410", "410H", "220T") known to the manager,
// which routes only between the terminals of the devices it knows.
inline void addDevice(const char* device, const char* model) {
  ASSERT_EQ(sim<int32_t(const char*, const char*)>("sim_meroAddDevice")(device, model), 0) << device;
}

inline std::vector<std::string> calls() {
  std::vector<std::string> lines;
  const size_t count = sim<size_t()>("sim_meroCallCount")();
  for (size_t i = 0; i < count; ++i) lines.emplace_back(sim<const char*(size_t)>("sim_meroCall")(i));
  return lines;
}

inline void clearCalls() { sim<void()>("sim_meroClearCalls")(); }

inline size_t callsTo(const char* name) { return sim<size_t(const char*)>("sim_meroCallsTo")(name); }

inline void injectFailure(const char* name, int32_t code, uint32_t skip = 0, int32_t times = 1) {
  ASSERT_EQ(sim<int32_t(const char*, int32_t, uint32_t, int32_t)>("sim_meroInjectFailure")(name, code, skip, times), 0);
}

// 0 never handed out, 1 open ordinary, 2 open immediate, 3 destroyed.
inline int32_t sessionState(uint64_t session) { return sim<int32_t(uint64_t)>("sim_meroSessionState")(session); }
inline uint32_t destroySessionCalls(uint64_t session) {
  return sim<uint32_t(uint64_t)>("sim_meroDestroySessionCalls")(session);
}
inline size_t routeCount(uint64_t session) { return sim<size_t(uint64_t)>("sim_meroRouteCount")(session); }
// 0 no such route, 1 calculated, 2 reserved, 3 programmed.
inline int32_t routeState(uint64_t session, uint32_t route) {
  return sim<int32_t(uint64_t, uint32_t)>("sim_meroRouteState")(session, route);
}
inline bool hasImmediateRoute(uint64_t session, const char* source, const char* destination) {
  return sim<int32_t(uint64_t, const char*, const char*)>("sim_meroHasImmediateRoute")(session, source, destination) != 0;
}
inline std::string routeAttributes(uint64_t session, uint32_t route) {
  const char* text = sim<const char*(uint64_t, uint32_t)>("sim_meroRouteAttributes")(session, route);
  return text != nullptr ? text : "<no route>";
}
inline std::string immediateRouteAttributes(uint64_t session, const char* source, const char* destination) {
  const char* text =
      sim<const char*(uint64_t, const char*, const char*)>("sim_meroImmediateRouteAttributes")(session, source, destination);
  return text != nullptr ? text : "<no route>";
}
inline size_t liveAttributesCount() { return sim<size_t()>("sim_meroLiveAttributesCount")(); }
inline uint32_t invalidObjectCalls() { return sim<uint32_t()>("sim_meroInvalidObjectCalls")(); }
inline uint64_t terminalHeldBy(const char* terminal) { return sim<uint64_t(const char*)>("sim_meroTerminalHeldBy")(terminal); }
inline bool deviceResetting(const char* device) { return sim<int32_t(const char*)>("sim_meroDeviceResetting")(device) != 0; }
inline uint32_t deviceResetCount(const char* device) { return sim<uint32_t(const char*)>("sim_meroDeviceResetCount")(device); }
inline size_t liveObjectCount() { return sim<size_t()>("sim_meroLiveObjectCount")(); }

}  // namespace meroStandIn
