#pragma once

// The routing remote calls of the 220T's kernel driver (0x208000 to
// 0x20800b, no 0x208009). This library uses none of them; they are part of
// the driver's channel all the same.
//
// Every operation takes the caller's device-access status last and does
// nothing while it holds an error (see iInterfaceProxy_tamsa.h).

#include <cstdint>

#include "support/qxkore/iInterfaceProxy.h"
#include "support/qxkore/tStatus.h"

namespace tamsa {

class iInterfaceProxy_routing : public virtual nQXKORE000::iInterfaceProxy {
public:
    ~iInterfaceProxy_routing() override = default;

    virtual void rpc208000(uint32_t* value, nQXKORES100::tStatus& status) = 0;
    // h is sent and written back.
    virtual uint32_t rpc208001(uint64_t a, uint64_t b, uint32_t c, uint64_t d, uint32_t e, uint32_t f, uint64_t g,
                               uint32_t* h, nQXKORES100::tStatus& status) = 0;
    virtual void rpc208002(uint32_t a, nQXKORES100::tStatus& status) = 0;
    // c is sent and written back.
    virtual void rpc208003(uint32_t a, uint64_t b, uint32_t* c, nQXKORES100::tStatus& status) = 0;
    virtual void rpc208004(uint32_t a, nQXKORES100::tStatus& status) = 0;
    virtual void rpc208005(uint32_t a, nQXKORES100::tStatus& status) = 0;
    virtual void rpc208006(uint32_t a, nQXKORES100::tStatus& status) = 0;
    virtual void rpc208007(uint32_t a, uint64_t b, uint32_t* c, nQXKORES100::tStatus& status) = 0;
    virtual void rpc208008(uint64_t a, uint32_t b, nQXKORES100::tStatus& status) = 0;
    virtual void rpc20800A(uint32_t a, uint32_t b, nQXKORES100::tStatus& status) = 0;
    virtual uint32_t rpc20800B(uint64_t a, uint32_t b, uint32_t c, nQXKORES100::tStatus& status) = 0;
};

}  // namespace tamsa
