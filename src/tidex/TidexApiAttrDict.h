// The time-reference attribute dictionary: for each of the attribute ids
// of the time-reference service (named in tamsa.h), the record that says
// which instance types support it and under which member name. Built at
// library load, never changed; any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <tamsa.h>

#include "tidex/TidexAttrData.h"

namespace tamsa {

class TidexSession;

extern const std::unordered_map<uint32_t, TidexAttrData>& tidexAttrDict;

// The member name of an attribute for the accessor of the given type code,
// after the checks in this order: the id is known (tamsaerr_nsupAttr,
// before any service call), an instance attribute has an active item
// (tamsaerr_terminalNotSpecified, still before any call), the instance's
// type supports it (tamsaerr_trTypeMismatch, after one type query), the
// accessor's type is the attribute's (tamsaerr_invalidType). An attribute
// without an instance is resolved for the selected instance's type, or
// for "Free Running" when nothing is selected; its item is not read.
// Nothing is cached: the service is asked for the type on every call.
const std::string& getAttrData(TidexSession& session, const char* activeItem, uint32_t attribute, int32_t valueType);

// The member name for the type of the named instance ("Free Running" for
// the empty name, without asking the service); neither the item rule nor
// the accessor type is checked.
std::string getAttrData(TidexSession& session, const std::string& trId, uint32_t attribute);

} // namespace tamsa
