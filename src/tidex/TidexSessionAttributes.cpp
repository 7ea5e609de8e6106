// The typed time-reference attributes of the time-reference session: the
// dictionary gives the member name, the manager the value.
#include <cstring>
#include <string>

#include <tamsa.h>

#include "support/Raise.h"
#include "support/cJSONUtils.h"
#include "tidex/TidexApiAttrDict.h"
#include "tidex/TidexSession.h"
#include "tidex/TidexValueText.h"
#include "tidex/TidexVocabulary.h"
#include "tidex/jsonHelperFunctions.h"

namespace tamsa {

namespace {

// The client library's status for an attribute that has no value yet.
constexpr int32_t kAttributeNotAvailable = static_cast<int32_t>(0xBFFA8502u);
constexpr double kNanosPerSecond = 1000000000.0;
// The 1588 accuracy attributes report this code as 0, below the 1 that stands for the first named
// accuracy.
constexpr uint8_t kAccuracyUnknown = 0xFE;
// IEEE 1588-2008 accuracies are reported from 1 for "WITHIN_25NS" (0x20).
constexpr int32_t k1588AccuracyBase = 0x1F;

const char* const kMissingParameter = "Encountered missing parameter needed for task completion.";

// The getters call this before the dictionary lookup, so a NULL output fails with
// tamsaerr_invParameter even when the attribute id is unknown, and the service is not asked.
void requireValue(const void* value) {
    if (!value)
        TAMSA_RAISE(tamsaerr_invParameter).add("message", kMissingParameter).add("value", "NULL").raise();
}

[[noreturn]] void raiseNotFound(qxerr::Raiser&& raiser, const char* message, const std::string& json,
                                const std::string& key) {
    raiser.add("message", message).add("json", json).add("key", key).raise();
}

const char* const kAttrNotFound = "Failed to parse attribute from Tidex metadata.";

// A caller may leave the active item NULL: it reads as the empty name,
// where it is looked at and where it goes on to the service alike.
const char* itemOrEmpty(ViConstString activeItem) { return activeItem ? activeItem : ""; }

// The member of the UTC-offset attributes on a read: only instances whose
// name says IEEE 1588-2008 have one in a session without a device.
std::string utcOffsetKeyForRead(TidexSession& session, ViConstString activeItem, ViAttr attribute) {
    // The name is searched, not the type, and a match anywhere in it is enough. An empty result is
    // no error here: the getters turn it into 0 or false without asking for the member.
    if (!session.hasDevice && !std::strstr(itemOrEmpty(activeItem), "IEEE 1588-2008"))
        return {};
    return getAttrData(session, itemOrEmpty(activeItem), attribute);
}

// On a write, only a session bound to a module has one.
std::string utcOffsetKeyForWrite(TidexSession& session, ViConstString activeItem, ViAttr attribute) {
    // Both setters that call this answer an empty name with tamsaerr_attrReadonly, where the reads
    // give a default value.
    if (!session.hasDevice)
        return {};
    return getAttrData(session, std::string(itemOrEmpty(activeItem)), attribute);
}

// The types whose instances can be enabled and disabled.
bool canBeEnabled(const std::string& type) {
    // These are compared as whole names, while TidexSessionSelection.cpp picks instances by
    // prefix. A type that begins with a protocol's name but is not listed here would be picked
    // there, then refused by setAttributeViBoolean, which ends that walk over the instances.
    static const char* const types[] = {"IEEE 802.1AS-2011", "IEEE 1588-2008", "IEEE 802.1AS-2011 TAB",
                                        "IEEE 1588-2008 BC", "IRIG-B",         "GPS",
                                        "PPS"};
    for (const char* candidate : types)
        if (type == candidate)
            return true;
    return false;
}

// The type of the output selects the reader, and both must agree on T. A false return means the
// member is absent and becomes tamsaerr_trAttrNotFound with the whole reply attached; exceptions
// from the reader pass through unchanged.
template <typename T>
void readMember(bool (*reader)(const std::string&, const std::string&, T&), const std::string& json,
                const std::string& key, T& value) {
    if (!reader(json, key, value))
        raiseNotFound(TAMSA_RAISE(tamsaerr_trAttrNotFound), kAttrNotFound, json, key);
}

} // namespace

// Asks the service on every call. A null type leaves the text empty, which matches no entry in
// canBeEnabled and neither protocol prefix in the selection code.
std::string TidexSession::getTrType(const std::string& trId) {
    static constexpr char key[] = "type";
    std::string json;
    manager->getTrAttrJson(trId, key, json);
    std::string type;
    if (!getValueString(json, key, type))
        raiseNotFound(TAMSA_RAISE(tamsaerr_trAttrNotFound), "Failed to parse time reference type from Tidex metadata.",
                      json, key);
    return type;
}

std::string TidexSession::getSelectedTrType() {
    std::string trId;
    // Two requests: the id first, then the type of that id. If the selection changes in between,
    // the result still describes the instance that was selected at the first request.
    return manager->getSelectedTrId(trId) ? getTrType(trId) : std::string();
}

void TidexSession::getAttrFromJson(const std::string& json, const std::string& key, std::string& value) {
    readMember(getValueString, json, key, value);
}
void TidexSession::getAttrFromJson(const std::string& json, const std::string& key, int32_t& value) {
    readMember(getValueInt32, json, key, value);
}
void TidexSession::getAttrFromJson(const std::string& json, const std::string& key, bool& value) {
    readMember(getValueBool, json, key, value);
}
void TidexSession::getAttrFromJson(const std::string& json, const std::string& key, uint64_t& value) {
    readMember(getValueUInt64, json, key, value);
}

// One request for each call, with nothing kept. Errors of the manager are not translated, and
// getTrAttrSecondsFromNanos depends on that to recognise the status for a missing value.
void TidexSession::getTrAttr(const std::string& trId, const std::string& key, std::string& value) {
    std::string json;
    manager->getTrAttrJson(trId, key, json);
    getAttrFromJson(json, key, value);
}
void TidexSession::getTrAttr(const std::string& trId, const std::string& key, int32_t& value) {
    std::string json;
    manager->getTrAttrJson(trId, key, json);
    getAttrFromJson(json, key, value);
}
void TidexSession::getTrAttr(const std::string& trId, const std::string& key, bool& value) {
    std::string json;
    manager->getTrAttrJson(trId, key, json);
    getAttrFromJson(json, key, value);
}

double TidexSession::getTrAttrSecondsFromNanos(ViConstString activeItem, const std::string& key) {
    const std::string trId = itemOrEmpty(activeItem);
    try {
        std::string text;
        getTrAttr(trId, key, text);
        // The service gives the nanoseconds as text: "1500000000" becomes 1.5.
        return parseReal64(text) / kNanosPerSecond;
    } catch (const qxerr::ExceptionBase& e) {
        // Only the status for "no value yet" turns into 0.0. An absent member, a wrong instance or
        // a failed request still reaches the caller.
        if (e.code() != kAttributeNotAvailable)
            throw;
    }
    return 0.0;
}

void TidexSession::getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value) {
    requireValue(value);
    // This lookup also runs the item, instance type and accessor checks, so it stays in front even
    // of the cases that do not use the key.
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViInt32Type);
    // Starts from the caller's value because a null member leaves the output unchanged: in the
    // default case the caller then finds its own number again. The result is stored only at the
    // end, so a failure leaves *value as it was.
    int32_t result = *value;
    // A lambda, so that the request is made only in the cases that need a text member; the default
    // case reads a number instead, and a request up front would be a second one.
    auto text = [&] {
        std::string member;
        getTrAttr(itemOrEmpty(activeItem), key, member);
        return member;
    };
    auto reply = [&] {
        std::string json;
        manager->getTrAttrJson(itemOrEmpty(activeItem), key, json);
        return json;
    };
    switch (attribute) {
    case TAMSA_ATTR_1588_PORT_STATE:
        result = getPtpPortStateEnumFromString(text());
        break;
    case TAMSA_ATTR_1588_LOCAL_CLOCK_ACCURACY:
    case TAMSA_ATTR_1588_GM_CLOCK_ACCURACY: {
        const uint8_t code = static_cast<uint8_t>(lookupClockAccuracyCode(text()));
        // Rebased to count from 1: code 0x20 gives 32 - 31 = 1, and 0x21 gives 2.
        result = code == kAccuracyUnknown ? 0 : code - k1588AccuracyBase;
        break;
    }
    case TAMSA_ATTR_1588_BMCA_MODE:
        result = getBmcaModeEnumFromString(text());
        break;
    case TAMSA_ATTR_1588_TIME_SOURCE:
        // Two steps: the name gives the protocol's code, and the code gives the ordinal that the
        // attribute reports.
        result = lookupTimeSourceOrdinal(lookupTimeSourceCode(text()));
        break;
    case TAMSA_ATTR_UTC_OFFSET: {
        // The key found above has only served the checks; this second lookup decides whether there
        // is a member to read at all, and asks for the instance's type again.
        const std::string utcKey = utcOffsetKeyForRead(*this, activeItem, attribute);
        if (utcKey.empty())
            result = 0;
        else
            getTrAttr(itemOrEmpty(activeItem), utcKey, result);
        break;
    }
    case TAMSA_ATTR_8021AS_PORT_STATE:
        result = get8021asPortStateEnumFromString(text());
        break;
    case TAMSA_ATTR_8021AS_CLOCK_ACCURACY:
    case TAMSA_ATTR_8021AS_GM_CLOCK_ACCURACY: {
        // The service reports these as a name or as the code itself.
        const std::string json = reply();
        std::string name;
        bool isNumber = false;
        bool found = false;
        try {
            found = getValueString(json, key, name);
        } catch (const qxerr::ExceptionBase& e) {
            // A type mismatch is how the string reader reports that the member is not text; it is
            // then read as a number from the same reply, without a second request. Other errors go
            // on to the caller.
            if (e.code() != cJSONUtils::jsonErrorsTypeMismatch)
                throw;
            isNumber = true;
        }
        if (isNumber)
            getValueInt32(json, key, result);
        else if (!found)
            raiseNotFound(TAMSA_RAISE(tamsaerr_trAttrNotFound), kAttrNotFound, json, key);
        else
            result = static_cast<uint8_t>(lookupClockAccuracyCode(name));
        break;
    }
    case TAMSA_ATTR_8021AS_NEIGHBOR_PROP_DELAY_THRESHOLD:
        // The reply is handed over whole, since this member may come as a number or as text.
        result = getInt32FromNumberOrString(reply(), key);
        break;
    default:
        getTrAttr(itemOrEmpty(activeItem), key, result);
        break;
    }
    *value = result;
}

void TidexSession::setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value) {
    static const char* const func = "setAttributeViInt32";
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViInt32Type);
    switch (attribute) {
    case TAMSA_ATTR_1588_BMCA_MODE:
        manager->setTrAttr(itemOrEmpty(activeItem), key, getBmcaModeStringFromEnum(value));
        break;
    case TAMSA_ATTR_UTC_OFFSET: {
        const std::string utcKey = utcOffsetKeyForWrite(*this, activeItem, attribute);
        // Raised before anything is written, so the service keeps its old offset.
        if (utcKey.empty())
            TAMSA_RAISE(tamsaerr_attrReadonly).add("func", func).raise();
        manager->setTrAttr(itemOrEmpty(activeItem), utcKey, std::to_string(value));
        break;
    }
    default:
        // Numbers travel as decimal text: the priority -2 that setTimeReferenceFreeRunning writes
        // is sent as "-2". No range is checked here.
        manager->setTrAttr(itemOrEmpty(activeItem), key, std::to_string(value));
        break;
    }
}

void TidexSession::getAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64* value) {
    static const char* const func = "getAttributeViReal64";
    requireValue(value);
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViReal64Type);
    double result = 0.0;
    switch (attribute) {
    case TAMSA_ATTR_1588_MEAN_PATH_DELAY:
        result = getTrAttrSecondsFromNanos(activeItem, key);
        break;
    case TAMSA_ATTR_SELECTED_TR_OFFSET:
        // The two offset attributes ask the manager for the selected instance, not for a member by
        // key. An offset of 2500000 ns reads as 0.0025 here and as 2500000.0 from the next case;
        // both give 0.0 when nothing is selected.
        result = getSelectedTrOffsetSeconds();
        break;
    case TAMSA_ATTR_SELECTED_TR_OFFSET_NANOS:
        result = getSelectedTrOffsetNanos();
        break;
    case TAMSA_ATTR_CORRECTION_NANOS:
        // The dictionary knows this attribute, but a session without a device refuses it. The test
        // comes after the lookup, so an error found there is reported first. With a device, it is
        // read like any other member.
        if (!hasDevice)
            TAMSA_RAISE(tamsaerr_nsupAttr).add("func", func).raise();
        [[fallthrough]];
    default: {
        std::string text;
        getTrAttr(itemOrEmpty(activeItem), key, text);
        result = parseReal64(text);
        break;
    }
    }
    *value = result;
}

void TidexSession::setAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64 value) {
    static const char* const func = "setAttributeViReal64";
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViReal64Type);
    // The same rule as on the read, again after the lookup and before the service is written to.
    if (attribute == TAMSA_ATTR_CORRECTION_NANOS && !hasDevice)
        TAMSA_RAISE(tamsaerr_nsupAttr).add("func", func).raise();
    manager->setTrAttr(itemOrEmpty(activeItem), key, formatReal64(value));
}

void TidexSession::getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value) {
    static const char* const func = "getAttributeViBoolean";
    requireValue(value);
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViBooleanType);
    // Starts as false, so a null member reads as 0, not as the caller's old value as in
    // getAttributeViInt32.
    bool result = false;
    switch (attribute) {
    case TAMSA_ATTR_UTC_OFFSET_VALID: {
        const std::string utcKey = utcOffsetKeyForRead(*this, activeItem, attribute);
        if (!utcKey.empty())
            getTrAttr(itemOrEmpty(activeItem), utcKey, result);
        break;
    }
    case TAMSA_ATTR_TR_IS_SELECTED: {
        const std::string trId = itemOrEmpty(activeItem);
        std::string names;
        getTimeReferenceNames(names);
        // A name that occurs nowhere in the joined list is an error, so that a mistyped instance
        // does not simply read as "not selected".
        if (names.find(trId) == std::string::npos)
            TAMSA_RAISE(tamsaerr_trInstanceNotFound).add("func", func).raise();
        result = getSelectedTrId() == trId;
        break;
    }
    default:
        getTrAttr(itemOrEmpty(activeItem), key, result);
        break;
    }
    *value = result ? 1 : 0;
}

void TidexSession::setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value) {
    static const char* const func = "setAttributeViBoolean";
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViBooleanType);
    const std::string text = value != 0 ? "true" : "false";
    switch (attribute) {
    case TAMSA_ATTR_TR_ENABLED: {
        // The service takes the flag as a number.
        const std::string trId = itemOrEmpty(activeItem);
        // Needs a type query of its own, because the lookup returns only the member name. It comes
        // before the write, so a refused instance is left untouched.
        if (!canBeEnabled(getTrType(trId)))
            TAMSA_RAISE(tamsaerr_attrReadonly).add("func", func).raise();
        // The selection code passes true or false, which arrive as "1" or "0"; the other cases
        // send the words in text.
        manager->setTrAttr(trId, key, std::to_string(value));
        break;
    }
    case TAMSA_ATTR_GPS_RECALCULATE_POSITION:
        manager->setTrAttr(itemOrEmpty(activeItem), key, text);
        // Saves the configuration only after the write has succeeded. If saving fails, the error
        // reaches the caller but the written flag stays.
        persistConfig();
        break;
    case TAMSA_ATTR_UTC_OFFSET_VALID: {
        const std::string utcKey = utcOffsetKeyForWrite(*this, activeItem, attribute);
        if (utcKey.empty())
            TAMSA_RAISE(tamsaerr_attrReadonly).add("func", func).raise();
        manager->setTrAttr(itemOrEmpty(activeItem), utcKey, text);
        break;
    }
    default:
        manager->setTrAttr(itemOrEmpty(activeItem), key, text);
        break;
    }
}

void TidexSession::getAttributeViString(ViConstString terminalName, ViAttr attribute, std::string& valueString) {
    const std::string& key = getAttrData(*this, terminalName, attribute, TidexAttrData::ViStringType);
    // Collected apart from valueString, which keeps its content on failure. A null member gives
    // the empty text, just as the two selection attributes do when nothing is selected.
    std::string result;
    switch (attribute) {
    case TAMSA_ATTR_SELECTED_TR_TYPE:
        result = getSelectedTrType();
        break;
    case TAMSA_ATTR_SELECTED_TR:
        result = getSelectedTrId();
        break;
    default:
        getTrAttr(itemOrEmpty(terminalName), key, result);
        break;
    }
    valueString = result;
}

void TidexSession::setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value) {
    // The value is tested before the attribute id, so NULL fails with tamsaerr_invParameter
    // whatever the attribute; an empty text is passed on.
    requireValue(value);
    const std::string& key = getAttrData(*this, activeItem, attribute, TidexAttrData::ViStringType);
    manager->setTrAttr(itemOrEmpty(activeItem), key, value);
}

} // namespace tamsa
