// Test access to the stand-in of "libqxvpxi.so.1": a reference of the
// test's own, which keeps the library and its PXI system resident across
// the binding's loads and unloads, and its sim_ control functions.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vpxiStandIn {

constexpr const char* kLibrary = "libqxvpxi.so.1";

// Attributes of the stand-in besides the ones the binding reads.
constexpr uint32_t kNameAttribute = 0x0001;
constexpr uint32_t kBridgeNumberAttribute = 0x4001;

// Status codes of the stand-in.
constexpr int32_t kInvalidHandle = -41001;
constexpr int32_t kNotFound = -41002;
constexpr int32_t kInvalidKind = -41003;
constexpr int32_t kInvalidAttribute = -41004;
constexpr int32_t kInvalidArgument = -41005;

// Whether the library is loaded in the process (asks without loading it).
inline bool isLoaded() {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

class StandIn {
 public:
  StandIn() : handle_(dlopen(kLibrary, RTLD_NOW)) {}
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    if (handle_ != nullptr) dlclose(handle_);
  }

  bool loaded() const { return handle_ != nullptr; }

  void reset() const { sim<void()>("sim_vpxiReset")(); }
  void addDevice(uint32_t bus, uint32_t device, uint32_t function, uint32_t chassis, uint32_t slot) const {
    sim<void(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>("sim_vpxiAddDevice")(bus, device, function, chassis,
                                                                                      slot);
  }
  // Every later call of the entry point (name without "qxvpxi_") fails
  // with the code; 0 ends it.
  void fail(const char* entryPoint, int32_t code) const {
    sim<void(const char*, int32_t)>("sim_vpxiFail")(entryPoint, code);
  }
  void failAttribute(uint32_t id, int32_t code) const { sim<void(uint32_t, int32_t)>("sim_vpxiFailAttribute")(id, code); }
  size_t liveHandles() const { return sim<size_t()>("sim_vpxiLiveHandles")(); }
  size_t callsTo(const char* entryPoint) const { return sim<size_t(const char*)>("sim_vpxiCallsTo")(entryPoint); }

 private:
  template <class Function>
  Function* sim(const char* name) const {
    void* address = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    if (address == nullptr) {
      ADD_FAILURE() << name << " not found; is " << kLibrary << " on the library path?";
      std::abort();
    }
    return reinterpret_cast<Function*>(address);
  }

  void* handle_;
};

}  // namespace vpxiStandIn
