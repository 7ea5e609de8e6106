// The binding of the route-management library: one function pointer per
// entry point, NULL until resolved. A forwarder calls its pointer without
// testing it, since a binding is only handed out with every pointer
// resolved (loadMeroLib). Each call is a step into the library (ExitGate):
// once the process's exit has cleaned up its sessions, a forwarder on
// another thread calls nothing.
#pragma once

#include <cstddef>

#include "support/ExitGate.h"
#include "support/mero/MeroLibInterface.h"

namespace qxmeroapi::dynlib {

class MeroLib : public MeroLibInterface {
 public:
  MeroLib() noexcept = default;
  ~MeroLib() override;

  static constexpr std::size_t kEntryPointCount = 57;
  // The symbol of the k-th entry point in table order: "qxmeroapi_" + name.
  static const char* symbolName(std::size_t k) noexcept;
  // Stores the address resolved for the k-th entry point (NULL allowed).
  void setEntryPoint(std::size_t k, void* address) noexcept;

#define QXMEROAPI_ENTRY(name, result, params, args)                         \
  bool has_##name() const override { return name##_ != nullptr; }         \
  result name params override {                                           \
    const qxdynlib::ExitGate::PlatformCall call(firstSteps_);             \
    return call.admitted() ? name##_ args : qxdynlib::ExitGate::refused<result> args; \
  }
#include "support/mero/MeroEntryPoints.def"

 private:
  qxdynlib::ExitGate::FirstSteps firstSteps_{qxdynlib::ExitGate::Library::route};
#define QXMEROAPI_ENTRY(name, result, params, args) result(*name##_) params = nullptr;
#include "support/mero/MeroEntryPoints.def"
};

}  // namespace qxmeroapi::dynlib
