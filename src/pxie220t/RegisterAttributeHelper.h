#pragma once

// The three 220T register attributes that no other expert serves, each one
// remote call on the register proxy with no privilege. A driver error is
// thrown, or dropped while another exception unwinds the caller.

#include <cstdint>

namespace tamsa220 {
class iInterfaceProxy_tamsa;
}

namespace tamsa::pxie220t {

class RegisterAttributeHelper {
public:
    // The proxy is not owned; it outlives the helper.
    explicit RegisterAttributeHelper(tamsa220::iInterfaceProxy_tamsa* proxy) noexcept : proxy(proxy) {}

    uint32_t GetAttribute1150500();
    void SetAttribute1150500(uint32_t value);
    uint16_t GetAttribute1150501();
    void SetAttribute1150501(uint16_t value);
    uint16_t GetAttribute1150502();

private:
    tamsa220::iInterfaceProxy_tamsa* proxy;
};

}  // namespace tamsa::pxie220t
