/*
 * Forwards reads and writes of three register attributes to the proxy with the values unchanged.
 * The status of each method must live across its call, because it judges the driver's answer as it
 * leaves scope.
 */
#include "pxie220t/RegisterAttributeHelper.h"

#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "support/ThrowingKoreStatus.h"

namespace tamsa::pxie220t {

uint32_t RegisterAttributeHelper::GetAttribute1150500() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150500(status);
}

void RegisterAttributeHelper::SetAttribute1150500(uint32_t value) {
    qxerr::ThrowingKoreStatus status;
    proxy->setAttribute1150500(value, status);
}

uint16_t RegisterAttributeHelper::GetAttribute1150501() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150501(status);
}

void RegisterAttributeHelper::SetAttribute1150501(uint16_t value) {
    qxerr::ThrowingKoreStatus status;
    proxy->setAttribute1150501(value, status);
}

// Has no setter: the session's table serves it as TAMSA_ATTR_PLL_LOCKED and refuses writes as
// read-only.
uint16_t RegisterAttributeHelper::GetAttribute1150502() {
    qxerr::ThrowingKoreStatus status;
    return proxy->getAttribute1150502(status);
}

}  // namespace tamsa::pxie220t
