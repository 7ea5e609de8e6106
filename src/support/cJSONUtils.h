#pragma once

// Checked access to cJSON trees. Access failures raise the library's
// exception with the device-access layer's codes; creations that cJSON
// answers with no item throw std::bad_alloc. The trees belong to the callers.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Raise.h"

namespace cJSONUtils {

// Error constants of the JSON access failures (device-access layer codes).
inline constexpr int32_t jsonErrorsNotAnObject = -52004;
inline constexpr int32_t jsonErrorsNotAnArray = -52004;
inline constexpr int32_t jsonErrorsTypeMismatch = -52004;
inline constexpr int32_t jsonErrorsInvalidJSON = -52005;
inline constexpr int32_t jsonErrorsObjectItemNotFound = -52006;
inline constexpr int32_t jsonErrorsArrayItemOutOfBounds = -52006;

// Type tests compare the whole type word, so an item carrying a flag bit
// (a reference) passes none of them. A NULL item passes none either.
bool isNull(const cJSON* item) noexcept;
bool isNumber(const cJSON* item) noexcept;
bool isString(const cJSON* item) noexcept;
bool isBool(const cJSON* item) noexcept;
bool isObject(const cJSON* item) noexcept;
bool isArray(const cJSON* item) noexcept;

// New tree owned by the caller.
cJSON* parse(const char* text);
cJSON* parse(const std::string& text);

void requireObject(const cJSON* item);
void requireArray(const cJSON* item);

// First member whose name matches without regard to ASCII case.
cJSON* getObjectItem(const cJSON* object, const char* name);
cJSON* getObjectItem(const cJSON* object, const std::string& name);
cJSON* getArrayItem(const cJSON* array, std::size_t index);

// One definition shared by the three scalar requirements; it is inline so
// that every unit using it carries its own copy.
inline void requireType(const cJSON* item, bool (*test)(const cJSON*) noexcept)
{
    if (!test(item)) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsTypeMismatch).raise();
    }
}

inline void requireString(const cJSON* item) { requireType(item, isString); }
inline void requireBool(const cJSON* item) { requireType(item, isBool); }
inline void requireNumber(const cJSON* item) { requireType(item, isNumber); }

std::string getString(const cJSON* item);
const char* getCString(const cJSON* item);
bool getBool(const cJSON* item);

cJSON* createObject();
cJSON* createNumber(uint8_t value);
cJSON* createNumber(int32_t value);
cJSON* createNumber(uint32_t value);
cJSON* createNumber(double value);
cJSON* createBool(bool value);
cJSON* createString(const char* value);
cJSON* createString(const std::string& value);
cJSON* duplicate(const cJSON* item);

// Appends the item under a copy of the name (no check for an existing
// member). Throws std::bad_alloc when the name could not be copied.
bool addItemToObject(cJSON* object, const char* name, cJSON* item);

std::string print(const cJSON* item);
std::string printUnformatted(const cJSON* item);

// The item an iteration over a child list stands on.
inline cJSON* iteratorValue(cJSON* child) noexcept { return child; }
inline const cJSON* iteratorValue(const cJSON* child) noexcept { return child; }

// Deep equality. Objects need equal member counts and an equal counterpart
// for every member, looked for in both directions: by exact name first,
// else the first name matching without regard to ASCII case.
bool equals(const cJSON* a, const cJSON* b);

} // namespace cJSONUtils
