#pragma once

// Shared helpers of the device configuration: the file-format constants and
// version check, the entry accessors, the default document and the small
// lookups the store, the providers and the alias factories share.

#include <cstdint>
#include <string>
#include <vector>

struct cJSON;

namespace qxvcl {

// Codes of the configuration file and its entries.
inline constexpr int32_t kErrorFileTooNewForSoftware = static_cast<int32_t>(0xBFFA917D);
inline constexpr int32_t kErrorSoftwareTooNewForFile = static_cast<int32_t>(0xBFFA917E);
inline constexpr int32_t kErrorDeviceEntryNotFound = static_cast<int32_t>(0xBFFA917F);

}  // namespace qxvcl

namespace qxjsonconfig {

class ConfigurationData;
class DeviceEntry;

// Format version the library writes, and the oldest one that reads its files.
extern const uint32_t kSupportedVersion;
extern const uint32_t kOldestCompatibleVersion;

// Throws -52004 (jsonErrorsTypeMismatch) unless the item is a number.
void requireJsonNumber(const cJSON* item);

// The member must exist (-52006) and be a number (-52004). Values at or below
// -1 throw boost::numeric::negative_overflow, values at or above 2^32
// positive_overflow; anything between is truncated toward zero.
uint32_t getJsonUint32(const cJSON* object, const char* name);

// The signed twin for a number item: at or below -2^31 - 1 negative_overflow,
// at or above 2^31 positive_overflow, otherwise truncated toward zero.
int32_t getJsonInt32(const cJSON* item);

// A copy of the entry's string member; which 1 selects the persistent
// object, 0 the run-time object. Missing: -52006; not a string: -52004.
std::string getEntryString(const DeviceEntry& entry, const char* name, int which);

// {"version":1,"oldest_compatible_version":1,"devices":{}}, owned by the caller.
cJSON* createDefaultDocument();

// Refuses a loaded document this library cannot read (0xBFFA917E) or that
// needs a newer library (0xBFFA917D).
void checkVersion(const cJSON* document);

// Whether a name of the list equals the candidate after Unicode case folding.
bool aliasTaken(const char* candidate, const std::vector<std::string>& taken);

// The string values of one member (found ignoring ASCII case) over all
// entries in token order; which as for getEntryString. A value that is not a
// string: -52004.
std::vector<std::string> collectAttributeValues(const char* name, int which, const ConfigurationData& data);

// The member named by a device token, compared byte for byte: tokens that
// differ only in letter case name different devices. Missing: -52006.
cJSON* getTokenMember(const cJSON* object, const char* token);

}  // namespace qxjsonconfig
