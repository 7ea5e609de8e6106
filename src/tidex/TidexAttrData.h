// What the attribute dictionary knows of one time-reference attribute:
// whether it belongs to one instance, the one accessor type allowed, and
// the member name under which the service reports it for each instance
// type. A plain value record; it never changes after construction.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tamsa {

class TidexAttrData {
public:
    // Accessor type codes.
    enum : int32_t { ViStringType = 0, ViInt32Type = 1, ViReal64Type = 2, ViBooleanType = 3 };

    TidexAttrData(bool requiresActiveItem, int32_t valueType, const std::map<std::string, std::string>& metaDataAttrKeys);

    // Returns requiresActiveItem; when it is set, a NULL or empty item fails
    // with tamsaerr_terminalNotSpecified. Otherwise the item is not read.
    bool verifyActiveItemProvided(const char* activeItem) const;
    // tamsaerr_invalidType when the accessor's type code is not valueType.
    void verifyAttrValidForFunction(int32_t accessorType) const;
    // tamsaerr_trTypeMismatch unless the key map holds "all" or the type.
    void verifyAttrValidForTimeRef(const std::string& trType) const;
    // The entry under "all", else the one under the type (may be empty:
    // the service has no member for it under that type);
    // tamsaerr_trTypeMismatch when there is neither.
    const std::string& getMetaDataAttrKey(const std::string& trType) const;

    bool requiresActiveItem;
    int32_t valueType;
    // Keyed by an instance type name, or "all" for every type.
    std::map<std::string, std::string> metaDataAttrKeys;

private:
    const std::string* findKey(const std::string& trType) const;
};

} // namespace tamsa
