// Starting, stopping and preferring the network time protocols by writing
// the enable flag and the priority of the service's instances. Each write
// goes through the session's own setters, so that a derived session's
// overrides apply. There is no rollback: a failure leaves the writes made
// so far and visits no further instance.
#include <string>

#include "tidex/TidexApiAttrDict.h"
#include "tidex/TidexSession.h"
#include "tidex/TidexValueText.h"

namespace tamsa {

namespace {

// Compared as prefixes, so that boundary clocks and time-aware bridges
// count as their protocol.
constexpr char k1588[] = "IEEE 1588-2008";
constexpr char k8021AS[] = "IEEE 802.1AS-2011";

constexpr ViInt32 kPrioritySetAside = -2;
constexpr ViInt32 kPriorityPreferred = -1;

} // namespace

void TidexSession::setTimeReferenceFreeRunning() {
    for (const std::string& name : getAllTimeReferences())
        setAttributeViInt32(name.c_str(), TAMSA_ATTR_TR_PRIORITY, kPrioritySetAside);
}

void TidexSession::setTimeReference1588OrdinaryClock() { enableTimeReferenceType(k1588, k8021AS, true, true); }

void TidexSession::setTimeReference8021AS() { enableTimeReferenceType(k8021AS, k1588, true, true); }

void TidexSession::start1588() { enableTimeReferenceType(k1588, k8021AS, false, false); }

void TidexSession::start8021AS() { enableTimeReferenceType(k8021AS, k1588, false, false); }

void TidexSession::stop1588() { disableTimeReferenceType(k1588); }

void TidexSession::stop8021AS() { disableTimeReferenceType(k8021AS); }

// Every instance of the other protocol is disabled before any instance of
// the wanted one is enabled.
void TidexSession::enableTimeReferenceType(const std::string& type, const std::string& otherType, bool setPriority,
                                           bool touchOthers) {
    const std::vector<std::string> names = getAllTimeReferences();
    for (const std::string& name : names) {
        const std::string trType = getTrType(name);
        if (startsWith(trType, otherType))
            setAttributeViBoolean(name.c_str(), TAMSA_ATTR_TR_ENABLED, false);
        else if (!startsWith(trType, type) && touchOthers)
            setAttributeViInt32(name.c_str(), TAMSA_ATTR_TR_PRIORITY, kPrioritySetAside);
    }
    for (const std::string& name : names) {
        if (!startsWith(getTrType(name), type))
            continue;
        setAttributeViBoolean(name.c_str(), TAMSA_ATTR_TR_ENABLED, true);
        if (setPriority)
            setAttributeViInt32(name.c_str(), TAMSA_ATTR_TR_PRIORITY, kPriorityPreferred);
    }
}

void TidexSession::disableTimeReferenceType(const std::string& type) {
    for (const std::string& name : getAllTimeReferences())
        if (startsWith(getTrType(name), type))
            setAttributeViBoolean(name.c_str(), TAMSA_ATTR_TR_ENABLED, false);
}

} // namespace tamsa
