#include "config/KOREPersistentTokenPCI.h"

#include <cstdio>
#include <string>

#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/tDeviceInterfaceIterator.h"

namespace qxjsonconfig::internal {

namespace {

using nQXKORES100::tStatus;
using tamsa::nQXKORE000::tDeviceInterfaceIterator;

constexpr int64_t kBufferTooSmall = -52019;

// The five numbers of the token, each formatted on its own. Nothing happens
// once the status holds an error.
void appendFormattedBusProperty(tDeviceInterfaceIterator& enumeration, const char* name, const char* format,
                                std::string& token, tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    uint32_t value = 0;
    uint64_t count = 0;
    enumeration.getBusProperty(name, &value, sizeof value, &count, &status);
    if (status.isFatal()) {
        return;
    }
    char text[33];
    snprintf(text, sizeof text, format, value);
    token += text;
}

// The slot path that ends the token, as stored without its terminating NUL.
void appendBusStringProperty(tDeviceInterfaceIterator& enumeration, const char* name, std::string& token,
                             tStatus& status)
{
    if (status.isFatal()) {
        return;
    }
    tStatus local;
    uint64_t count = 0;
    enumeration.getBusProperty(name, nullptr, 0, &count, &local);
    if (local.code == kBufferTooSmall) {
        local = tStatus();
        const std::size_t start = token.size();
        token.resize(start + count);
        enumeration.getBusProperty(name, token.data() + start, count, &count, &local);
        // A stored empty value has no NUL to drop: the "/" before it stays.
        if (local.isNotFatal() && token.size() > start) {
            token.pop_back();
        }
    }
    status.merge(local);
}

}  // namespace

std::string KOREPersistentTokenPCI::makePciPersistentToken(tDeviceInterfaceIterator& enumeration)
{
    std::string token;
    {
        qxerr::ThrowingKoreStatus status;
        appendFormattedBusProperty(enumeration, "pciVendorID", "PCI:VEN_%04X", token, status);
        appendFormattedBusProperty(enumeration, "pciDeviceID", "&DEV_%04X", token, status);
        appendFormattedBusProperty(enumeration, "pciSubsystemVendorID", "&SUBSYS_%04X", token, status);
        appendFormattedBusProperty(enumeration, "pciSubsystemID", "%04X", token, status);
        appendFormattedBusProperty(enumeration, "pciRevision", "&REV_%02X/", token, status);
        appendBusStringProperty(enumeration, "pciSlotPath", token, status);
    }
    return token;
}

}  // namespace qxjsonconfig::internal
