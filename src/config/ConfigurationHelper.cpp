/*
 * Reads checked values out of parsed JSON and builds the document a new configuration starts from.
 * Numbers pass one range check before they are converted, and a wrong type or a missing required
 * member raises instead of giving a default. The version constants serve both
 * createDefaultDocument and checkVersion, so a new document passes the check.
 */
#include "config/ConfigurationHelper.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cjson/cJSON.h>

#include <limits>

#include "config/ConfigurationData.h"
#include "config/DeviceEntry.h"
#include "config/TranslatorBlock.h"
#include "support/cJSONUtils.h"
#include "support/utils.h"

namespace qxjsonconfig {

const uint32_t kSupportedVersion = 1;
const uint32_t kOldestCompatibleVersion = 1;

namespace {

// Truncation toward zero of a value strictly between min - 1 and max + 1.
// A NaN fails both range tests and never reaches the conversion.
template <typename T> T truncateChecked(double value)
{
    // For uint32_t the bounds are -1 and 4294967296, both exact in a double: -0.5 gives 0 and
    // 4294967295.9 gives 4294967295. With a 64-bit T the added 1.0 would be lost to rounding.
    constexpr double below = static_cast<double>(std::numeric_limits<T>::min()) - 1.0;
    constexpr double above = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    // Negated so that a NaN ends here, as a negative overflow; value <= below would let it pass.
    if (!(value > below)) {
        throw boost::numeric::negative_overflow();
    }
    if (!(value < above)) {
        throw boost::numeric::positive_overflow();
    }
    return static_cast<T>(value);
}

} // namespace

void requireJsonNumber(const cJSON* item) { cJSONUtils::requireNumber(item); }

uint32_t getJsonUint32(const cJSON* object, const char* name)
{
    const cJSON* item = cJSONUtils::getObjectItem(object, name);
    requireJsonNumber(item);
    // Read from valuedouble because cJSON caps valueint at the int range: 3000000000 would arrive
    // as 2147483647.
    return truncateChecked<uint32_t>(item->valuedouble);
}

int32_t getJsonInt32(const cJSON* item)
{
    requireJsonNumber(item);
    return truncateChecked<int32_t>(item->valuedouble);
}

std::string getEntryString(const DeviceEntry& entry, const char* name, int which)
{
    return cJSONUtils::getString(cJSONUtils::getObjectItem(entry.getJson(which), name));
}

cJSON* createDefaultDocument()
{
    CppJson document(cJSONUtils::createObject());
    const auto add = [&document](const char* name, cJSON* item) {
        // Holds the item until the document has taken it, so a failed add frees both the item and
        // the unfinished document.
        CppJson owned(item);
        if (!cJSONUtils::addItemToObject(document.get(), name, item)) {
            throw std::bad_alloc();
        }
        owned.release();
    };
    add("version", cJSONUtils::createNumber(kSupportedVersion));
    add("oldest_compatible_version", cJSONUtils::createNumber(kOldestCompatibleVersion));
    add("devices", cJSONUtils::createObject());
    return document.release();
}

void checkVersion(const cJSON* document)
{
    // A file without the member counts its own version as the oldest. So version 2 alone is
    // refused as too new, while version 2 with oldest_compatible_version 1 is read. Presence is
    // tested first because getJsonUint32 raises on a missing member.
    const uint32_t oldest = cJSON_GetObjectItem(document, "oldest_compatible_version") != nullptr
                                ? getJsonUint32(document, "oldest_compatible_version")
                                : getJsonUint32(document, "version");
    const uint32_t version = getJsonUint32(document, "version");
    const TranslatorBlock versions = TranslatorBlock()
                                         .uint32Usage(kUsageTypeFileVersion, version)
                                         .uint32Usage(kUsageTypeSupportedVersion, kSupportedVersion)
                                         .uint32Usage(kUsageTypeOldestCompatibleVersion, kOldestCompatibleVersion);
    // Judges the file's own version, so version 0 is refused here whatever its
    // oldest_compatible_version says.
    if (version < kOldestCompatibleVersion) {
        TAMSA_RAISE_AS(nullptr, qxvcl::kErrorSoftwareTooNewForFile).writeTopLevel(versions).raise();
    }
    if (oldest > kSupportedVersion) {
        TAMSA_RAISE_AS(nullptr, qxvcl::kErrorFileTooNewForSoftware).writeTopLevel(versions).raise();
    }
}

bool aliasTaken(const char* candidate, const std::vector<std::string>& taken)
{
    for (const std::string& name : taken) {
        if (compareCaseFolded(candidate, name) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> collectAttributeValues(const char* name, int which, const ConfigurationData& data)
{
    std::vector<std::string> values;
    for (const auto& [token, entry] : data.entries()) {
        const cJSON* member = cJSON_GetObjectItem(entry->getJson(which), name);
        // Entries without the member are skipped, so positions in the result do not match those of
        // the entries. Equal values are kept.
        if (member != nullptr) {
            values.push_back(cJSONUtils::getString(member));
        }
    }
    return values;
}

cJSON* getTokenMember(const cJSON* object, const char* token)
{
    // Checked first, so that a wrong type is reported as such and not as a missing member.
    cJSONUtils::requireObject(object);
    cJSON* member = cJSON_GetObjectItemCaseSensitive(object, token);
    if (member == nullptr) {
        using cJSONUtils::jsonErrorsObjectItemNotFound;
        TAMSA_RAISE_AS(nullptr, jsonErrorsObjectItemNotFound).raise();
    }
    // Still part of the object: the caller must not delete it.
    return member;
}

} // namespace qxjsonconfig
