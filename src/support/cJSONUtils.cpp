/*
 * Puts exceptions in place of the NULL results of cJSON: a failed access raises a library error, a
 * failed allocation throws std::bad_alloc. The getters check the item's type before they read its
 * value, and the pointers they return point into the caller's tree. Deep comparison recurses
 * between equals and membersFoundIn, which finds members by walking small objects and through a
 * temporary hash index for larger ones.
 */
#include "support/cJSONUtils.h"

#include <boost/numeric/conversion/cast.hpp>

#include <cctype>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace cJSONUtils {

namespace {

template <typename T> T* checkedCreation(T* item)
{
    if (item == nullptr) {
        throw std::bad_alloc();
    }
    return item;
}

// Takes ownership of the text cJSON printed. Building the std::string can itself throw, so the
// buffer is freed on that path as well as on the normal one.
std::string takePrinted(char* text)
{
    checkedCreation(text);
    std::string result;
    try {
        result = text;
    } catch (...) {
        cJSON_free(text);
        throw;
    }
    cJSON_free(text);
    return result;
}

// Member lookup for the deep comparison: an exact name wins, otherwise the
// first member matching without regard to ASCII case. Without the exact
// preference an object holding names that differ only in case would not
// even equal itself.
const cJSON* findMemberForEquality(const cJSON* object, const char* name)
{
    if (const cJSON* exact = cJSON_GetObjectItemCaseSensitive(object, name)) {
        return exact;
    }
    return cJSON_GetObjectItem(object, name);
}

int memberCount(const cJSON* object)
{
    int count = 0;
    for (const cJSON* child = object->child; child != nullptr; child = child->next) {
        ++count;
    }
    return count;
}

// Above this many members an object's members are found through an index
// of it, built once per comparison: the configuration's "devices" holds
// one member per device, and a walk of it per member would cost the square.
constexpr int kMostMembersWalked = 16;

std::string asciiFolded(const char* name)
{
    std::string folded(name);
    for (char& c : folded) {
        // As the JSON dependency folds names when it looks them up.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

// findMemberForEquality over one object, for many names.
class MemberIndex {
public:
    // The keys of exact_ are views of the members' own names, so the object must stay alive and
    // unchanged while the index is used. folded_ owns its keys because the folded text exists
    // nowhere else.
    explicit MemberIndex(const cJSON* object)
    {
        for (const cJSON* child = object->child; child != nullptr; child = child->next) {
            if (child->string != nullptr) {
                // The first of a name is the one found.
                exact_.emplace(child->string, child);
                // emplace leaves an existing key alone. With members "Ab" and "aB", both fold to
                // "ab" and the entry stays with "Ab", as a walk from the front would find it.
                folded_.emplace(asciiFolded(child->string), child);
            }
        }
    }

    const cJSON* find(const char* name) const
    {
        // A string_view or std::string must not be built from a null pointer, so a nameless member
        // is answered here as not found.
        if (name == nullptr) {
            return nullptr;
        }
        if (const auto found = exact_.find(name); found != exact_.end()) {
            return found->second;
        }
        const auto found = folded_.find(asciiFolded(name));
        return found != folded_.end() ? found->second : nullptr;
    }

private:
    std::unordered_map<std::string_view, const cJSON*> exact_;
    std::unordered_map<std::string, const cJSON*> folded_;
};

// Every member of a has an equal counterpart in b, which has `count` members.
bool membersFoundIn(const cJSON* a, const cJSON* b, int count)
{
    // The index is built only when needed: with 16 members each lookup walks b, with 17 the index
    // is filled once and serves the whole loop.
    std::optional<MemberIndex> index;
    if (count > kMostMembersWalked) {
        index.emplace(b);
    }
    for (const cJSON* child = a->child; child != nullptr; child = child->next) {
        const cJSON* other = index ? index->find(child->string) : findMemberForEquality(b, child->string);
        if (other == nullptr || !equals(child, other)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isNull(const cJSON* item) noexcept { return item != nullptr && item->type == cJSON_NULL; }
bool isNumber(const cJSON* item) noexcept { return item != nullptr && item->type == cJSON_Number; }
bool isString(const cJSON* item) noexcept { return item != nullptr && item->type == cJSON_String; }
bool isBool(const cJSON* item) noexcept
{
    return item != nullptr && (item->type == cJSON_False || item->type == cJSON_True);
}
bool isObject(const cJSON* item) noexcept { return item != nullptr && item->type == cJSON_Object; }
bool isArray(const cJSON* item) noexcept { return item != nullptr && item->type == cJSON_Array; }

// NULL text raises the same invalid-JSON error as text that cJSON cannot parse.
cJSON* parse(const char* text)
{
    cJSON* tree = text != nullptr ? cJSON_Parse(text) : nullptr;
    if (tree == nullptr) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsInvalidJSON).raise();
    }
    return tree;
}

cJSON* parse(const std::string& text)
{
    return parse(text.c_str());
}

void requireObject(const cJSON* item)
{
    if (!isObject(item)) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsNotAnObject).raise();
    }
}

void requireArray(const cJSON* item)
{
    if (!isArray(item)) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsNotAnArray).raise();
    }
}

// The type is checked first, so a wrong container and a missing member raise different codes,
// -52004 and -52006.
cJSON* getObjectItem(const cJSON* object, const char* name)
{
    requireObject(object);
    cJSON* member = cJSON_GetObjectItem(object, name);
    if (member == nullptr) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsObjectItemNotFound).raise();
    }
    return member;
}

cJSON* getObjectItem(const cJSON* object, const std::string& name)
{
    return getObjectItem(object, name.c_str());
}

cJSON* getArrayItem(const cJSON* array, std::size_t index)
{
    requireArray(array);
    // cJSON takes an int index. numeric_cast throws Boost's own exception for an index above
    // 2147483647, where a plain cast could turn 4294967296 into 0 and return the first element.
    cJSON* element = cJSON_GetArrayItem(array, boost::numeric_cast<int32_t>(index));
    if (element == nullptr) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsArrayItemOutOfBounds).raise();
    }
    return element;
}

std::string getString(const cJSON* item)
{
    requireString(item);
    return item->valuestring != nullptr ? std::string(item->valuestring) : std::string();
}

// Returns the item's own buffer without a copy, so it is valid only as long as the item keeps that
// string. Unlike getString, it passes a null valuestring on as NULL.
const char* getCString(const cJSON* item)
{
    requireString(item);
    return item->valuestring;
}

// cJSON keeps a boolean in the type itself, so once the type is known to be one of the two,
// comparing it with cJSON_True gives the value.
bool getBool(const cJSON* item)
{
    requireBool(item);
    return item->type == cJSON_True;
}

cJSON* createObject() { return checkedCreation(cJSON_CreateObject()); }
cJSON* createNumber(uint8_t value) { return checkedCreation(cJSON_CreateNumber(static_cast<double>(value))); }
// A double holds every 32-bit integer exactly, so the conversion loses nothing.
cJSON* createNumber(int32_t value) { return checkedCreation(cJSON_CreateNumber(static_cast<double>(value))); }
cJSON* createNumber(uint32_t value) { return checkedCreation(cJSON_CreateNumber(static_cast<double>(value))); }
cJSON* createNumber(double value) { return checkedCreation(cJSON_CreateNumber(value)); }
cJSON* createBool(bool value) { return checkedCreation(cJSON_CreateBool(value ? 1 : 0)); }
cJSON* createString(const char* value) { return checkedCreation(cJSON_CreateString(value)); }
cJSON* createString(const std::string& value) { return createString(value.c_str()); }
// The 1 asks for a recursive copy, so the children are duplicated too and the new tree is
// independent of the source.
cJSON* duplicate(const cJSON* item) { return checkedCreation(cJSON_Duplicate(item, 1)); }

bool addItemToObject(cJSON* object, const char* name, cJSON* item)
{
    const bool added = cJSON_AddItemToObject(object, name, item) != 0;
    // An item that still has no name after the call is taken as a failed name copy. A NULL item
    // skips this test and cJSON's answer is returned.
    if (item != nullptr && item->string == nullptr) {
        throw std::bad_alloc();
    }
    return added;
}

std::string print(const cJSON* item) { return takePrinted(cJSON_Print(item)); }
std::string printUnformatted(const cJSON* item) { return takePrinted(cJSON_PrintUnformatted(item)); }

bool equals(const cJSON* a, const cJSON* b)
{
    if (a == b) {
        return true;
    }
    // The whole type word is compared, so true and false already differ here, and the switch can
    // call equal booleans and nulls equal without looking further.
    if (a == nullptr || b == nullptr || a->type != b->type) {
        return false;
    }
    switch (a->type) {
    case cJSON_False:
    case cJSON_True:
    case cJSON_NULL:
        return true;
    case cJSON_Number:
        // Exact comparison without a tolerance: 1 equals 1.0, but 0.1 + 0.2 does not equal 0.3.
        return a->valuedouble == b->valuedouble;
    case cJSON_String:
        if (a->valuestring == nullptr || b->valuestring == nullptr) {
            return a->valuestring == b->valuestring;
        }
        return std::strcmp(a->valuestring, b->valuestring) == 0;
    case cJSON_Array: {
        const cJSON* x = a->child;
        const cJSON* y = b->child;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            if (!equals(x, y)) {
                return false;
            }
        }
        // The loop stops at the end of the shorter array, so both must have ended together; [1,2]
        // and [1,2,3] leave y on the 3 and are unequal.
        return x == nullptr && y == nullptr;
    }
    case cJSON_Object:
        // Both directions: equal counts alone let duplicate names on one
        // side hide a member that only the other side has.
    {
        const int count = memberCount(a);
        // For {"x":1,"x":1} and {"x":1,"y":2} the counts match and each x is found in b, but the
        // reverse pass finds no y in a. Since the counts are equal by then, one count serves both
        // passes.
        return count == memberCount(b) && membersFoundIn(a, b, count) && membersFoundIn(b, a, count);
    }
    // Raw items and types carrying flag bits end here, so two separate ones are never equal,
    // whatever they contain.
    default:
        return false;
    }
}

} // namespace cJSONUtils
