#pragma once

// Shared helpers of the device configuration: the numeric entry accessors.

#include <cstdint>

struct cJSON;

namespace qxjsonconfig {

// Throws -52004 (jsonErrorsTypeMismatch) unless the item is a number.
void requireJsonNumber(const cJSON* item);

// The member must exist (-52006) and be a number (-52004). Values at or below
// -1 throw boost::numeric::negative_overflow, values at or above 2^32
// positive_overflow; anything between is truncated toward zero.
uint32_t getJsonUint32(const cJSON* object, const char* name);

}  // namespace qxjsonconfig
