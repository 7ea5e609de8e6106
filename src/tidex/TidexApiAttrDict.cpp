/*
 * Finds the metadata key under which an attribute is stored for a given type of time reference.
 * Both lookups first settle the type, from a named item or a fallback, and then ask the
 * attribute's dictionary entry for the key; an attribute without an entry raises.
 */
#include "tidex/TidexApiAttrDict.h"

#include "support/Raise.h"
#include "tidex/TidexSession.h"

namespace tamsa {

namespace {

// Strips the parentheses from a key list, which needs them to pass through TIDEX_ATTR as one
// argument: ("a", "b") becomes "a", "b" inside the braces.
#define TIDEX_KEYS_(...) __VA_ARGS__

const TidexAttrData& findAttrData(uint32_t attribute) {
    const auto found = tidexAttrDict.find(attribute);
    if (found == tidexAttrDict.end())
        TAMSA_RAISE(tamsaerr_nsupAttr).add("func", "getAttrData").raise();
    return found->second;
}

constexpr char kFreeRunning[] = "Free Running";

} // namespace

// Never destroyed, so that sessions used during exit still find it.
const std::unordered_map<uint32_t, TidexAttrData>& tidexAttrDict =
    *new const std::unordered_map<uint32_t, TidexAttrData>{
#define TIDEX_ATTR(id, requiresActiveItem, valueType, keys) \
    {id, TidexAttrData(requiresActiveItem, valueType, {TIDEX_KEYS_ keys})},
#include "tidex/TidexApiAttrDict.def"
#undef TIDEX_ATTR
};

const std::string& getAttrData(TidexSession& session, const char* activeItem, uint32_t attribute, int32_t valueType) {
    const TidexAttrData& data = findAttrData(attribute);
    std::string type;
    if (data.verifyActiveItemProvided(activeItem)) {
        type = session.getTrType(activeItem);
        data.verifyAttrValidForTimeRef(type);
    } else {
        // Without an active item the selected reference decides, and an empty type means free
        // running.
        type = session.getSelectedTrType();
        if (type.empty())
            type = kFreeRunning;
    }
    data.verifyAttrValidForFunction(valueType);
    return data.getMetaDataAttrKey(type);
}

// Here an empty trId means free running directly, without asking for the selection, and neither
// the value type nor the attribute's fitness for the reference is checked.
std::string getAttrData(TidexSession& session, const std::string& trId, uint32_t attribute) {
    const std::string type = trId.empty() ? std::string(kFreeRunning) : session.getTrType(trId);
    return findAttrData(attribute).getMetaDataAttrKey(type);
}

} // namespace tamsa
