// A loaded library together with the table of entry points resolved from
// it. The interface object holds the function pointers; the private
// AutoLib base owns the handle and closes it when the owner goes.
#pragma once

#include "support/AutoLib.h"

namespace qxdynlib {

template <class Interface>
class AutoLibWithInterface : private AutoLib {
public:
    AutoLibWithInterface() = default;
    // The handle is closed once, by the AutoLib base, after the interface
    // member is gone; closing it here as well would drop a reference that
    // another owner of the same library still counts on.
    virtual ~AutoLibWithInterface() = default;

    AutoLibWithInterface(const AutoLibWithInterface&) = delete;
    AutoLibWithInterface& operator=(const AutoLibWithInterface&) = delete;

    void* handle() const noexcept { return AutoLib::handle(); }
    // Takes ownership of the handle returned by qxdynlib_load (NULL allowed).
    void setHandle(void* handle) noexcept { AutoLib::setHandle(handle); }

    Interface& interface() noexcept { return interface_; }
    const Interface& interface() const noexcept { return interface_; }

private:
    Interface interface_{};
};

}  // namespace qxdynlib
