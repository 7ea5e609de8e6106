// The chassis-query library loaded at run time. Its absence is normal:
// the constructor reports a missing library or entry point only in the
// caller's status, and the caller must not use a binding whose status came
// back with an error (the forwarders call their entry point untested).
// Each forwarder is a step into the library (ExitGate): once the process's
// exit refuses them it calls nothing, and its status says why.
#pragma once

#include <cstddef>

#include "config/vpxi/VPXILibrary.h"
#include "support/AutoLib.h"
#include "support/ExitGate.h"

namespace qxvpxi {

class DynamicVPXILibrary : public VPXILibrary {
 public:
  static constexpr std::size_t kEntryPointCount = QXVPXI_ENTRY_POINT_COUNT;

  // Loads nothing while the status holds an error. Otherwise loads
  // "libqxvpxi.so.1" (RTLD_NOW | RTLD_GLOBAL) and resolves the entry points
  // in table order with the same status: after a failed load every entry
  // point is null, after a missing symbol that one and every later one,
  // with -52005 and the loader's detail in the status.
  explicit DynamicVPXILibrary(qxerr_Status& status);
  // Unloads the library when it was loaded.
  ~DynamicVPXILibrary() override;

  // The symbol of the k-th entry point: "qxvpxi_" + name; null past the end.
  static const char* symbolName(std::size_t k) noexcept;
  bool isLoaded() const noexcept { return library_.handle() != nullptr; }
  bool hasEntryPoint(std::size_t k) const noexcept;

#define QXVPXI_FORWARDER(name, result, params, args)                                   \
  result name params override {                                                       \
    const qxdynlib::ExitGate::PlatformCall call(firstSteps_);                         \
    return call.admitted() ? name##_ args : qxdynlib::ExitGate::refused<result> args; \
  }
  QXVPXI_ENTRY_POINTS(QXVPXI_FORWARDER)
#undef QXVPXI_FORWARDER

 private:
  qxdynlib::AutoLib library_;
  qxdynlib::ExitGate::FirstSteps firstSteps_{qxdynlib::ExitGate::Library::chassisQuery};
#define QXVPXI_ENTRY_POINTER(name, result, params, args) decltype(&qxvpxi_##name) name##_ = nullptr;
  QXVPXI_ENTRY_POINTS(QXVPXI_ENTRY_POINTER)
#undef QXVPXI_ENTRY_POINTER
};

}  // namespace qxvpxi
