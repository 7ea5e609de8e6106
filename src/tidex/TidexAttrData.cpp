/*
 * Checks a request against one attribute's record and yields the member name to ask the service
 * for. Each check raises its own error code and relies on no other having run, so the order of
 * failures is the caller's choice. Support for an instance type and the key itself both come from
 * findKey, so they cannot disagree.
 */
#include "tidex/TidexAttrData.h"

#include <tamsa.h>

#include "support/Raise.h"

namespace tamsa {

TidexAttrData::TidexAttrData(bool requiresActiveItem, int32_t valueType,
                             const std::map<std::string, std::string>& metaDataAttrKeys)
    : requiresActiveItem(requiresActiveItem), valueType(valueType), metaDataAttrKeys(metaDataAttrKeys) {}

bool TidexAttrData::verifyActiveItemProvided(const char* activeItem) const {
    if (requiresActiveItem && (activeItem == nullptr || *activeItem == '\0'))
        TAMSA_RAISE(tamsaerr_terminalNotSpecified).add("func", "verifyActiveItemProvided").raise();
    return requiresActiveItem;
}

void TidexAttrData::verifyAttrValidForFunction(int32_t accessorType) const {
    if (accessorType != valueType)
        TAMSA_RAISE(tamsaerr_invalidType).add("func", "verifyAttrValidForFunction").raise();
}

void TidexAttrData::verifyAttrValidForTimeRef(const std::string& trType) const {
    if (!findKey(trType))
        TAMSA_RAISE(tamsaerr_trTypeMismatch).add("func", "verifyAttrValidForTimeRef").raise();
}

const std::string& TidexAttrData::getMetaDataAttrKey(const std::string& trType) const {
    const std::string* key = findKey(trType);
    if (!key)
        TAMSA_RAISE(tamsaerr_trTypeMismatch).add("func", "getMetaDataAttrKey").raise();
    return *key;
}

const std::string* TidexAttrData::findKey(const std::string& trType) const {
    // "all" wins over a type's own entry: with {"all": "x", "GPS": "y"}, the type "GPS" gets "x".
    auto found = metaDataAttrKeys.find("all");
    if (found == metaDataAttrKeys.end())
        found = metaDataAttrKeys.find(trType);
    // Null means unsupported; a pointer to an empty text still counts as supported.
    return found == metaDataAttrKeys.end() ? nullptr : &found->second;
}

} // namespace tamsa
