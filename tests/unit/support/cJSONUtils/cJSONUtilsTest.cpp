/*
 * Pins down the behaviour of the cJSON wrappers: type tests, parsing, checked access, creation and
 * deep equality. Failures come in three kinds: a qxerr::Exception with a code and error constant
 * for bad text, types or lookups, a Boost overflow for an index too large to convert, and
 * std::bad_alloc when cJSON cannot allocate. The table-driven tests run their rows through shared
 * checks, with catchFailure reading back the raised detail and CjsonAllocatorScope forcing
 * allocation failures. Trees are held by CppJson, so they are released when an expectation or a
 * throw ends a test early.
 */
#include "support/cJSONUtils.h"

#include <gtest/gtest.h>

#include <boost/numeric/conversion/cast.hpp>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "support/CppJson.h"
#include "JsonTestHelpers.h"

namespace {

// A row has a single true column, so a type test that also accepts a neighbouring type fails here.
// The two boolean values are separate cJSON types and both have to count as bool.
TEST(cJSONUtilsTypeTests, EachTestAcceptsExactlyItsOwnType)
{
    CppJson doc(R"({"n":null,"f":false,"t":true,"num":1.5,"s":"x","a":[],"o":{}})");
    struct Case {
        const char* member;
        bool null, number, string, boolean, object, array;
    };
    const Case cases[] = {
        {"n", true, false, false, false, false, false},
        {"f", false, false, false, true, false, false},
        {"t", false, false, false, true, false, false},
        {"num", false, true, false, false, false, false},
        {"s", false, false, true, false, false, false},
        {"a", false, false, false, false, false, true},
        {"o", false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(doc.get(), c.member);
        EXPECT_EQ(cJSONUtils::isNull(item), c.null);
        EXPECT_EQ(cJSONUtils::isNumber(item), c.number);
        EXPECT_EQ(cJSONUtils::isString(item), c.string);
        EXPECT_EQ(cJSONUtils::isBool(item), c.boolean);
        EXPECT_EQ(cJSONUtils::isObject(item), c.object);
        EXPECT_EQ(cJSONUtils::isArray(item), c.array);
    }
}

// A reference item carries an extra flag bit in its cJSON type beside the basic type. cJSON's own
// cJSON_IsString masks that bit off and would accept the string reference; these type tests must
// not.
TEST(cJSONUtilsTypeTests, ReferenceItemsAndNullPointersPassNone)
{
    CppJson target(R"({"x":1})");
    CppJson stringRef(cJSON_CreateStringReference("text"));
    // The reference borrows the child of target, and deleting it leaves that child alone. Target
    // is declared first and so outlives it.
    CppJson objectRef(cJSON_CreateObjectReference(target.get()->child));
    for (const cJSON* item : {static_cast<const cJSON*>(stringRef.get()),
                              static_cast<const cJSON*>(objectRef.get()), static_cast<const cJSON*>(nullptr)}) {
        EXPECT_FALSE(cJSONUtils::isString(item));
        EXPECT_FALSE(cJSONUtils::isObject(item));
        EXPECT_FALSE(cJSONUtils::isNull(item));
        EXPECT_FALSE(cJSONUtils::isNumber(item));
        EXPECT_FALSE(cJSONUtils::isBool(item));
        EXPECT_FALSE(cJSONUtils::isArray(item));
    }
    // The require functions follow the same strict rule, so a string reference is refused although
    // it has text.
    EXPECT_THROW(cJSONUtils::requireString(stringRef.get()), qxerr::Exception);
}

TEST(cJSONUtilsParse, ParsesTextAndRaisesInvalidJsonWithOnlyTheLocation)
{
    CppJson tree(cJSONUtils::parse(std::string(R"({"a":[1,2]})")));
    ASSERT_TRUE(cJSONUtils::isObject(tree.get()));
    // Printing the tree again shows that nested content survived, not just the outer type.
    EXPECT_EQ(cJSONUtils::printUnformatted(tree.get()), R"({"a":[1,2]})");

    for (const char* text : {"", "{", "{\"a\":}", "nul"}) {
        SCOPED_TRACE(text);
        const RaisedFailure failure = catchFailure([&] { cJSONUtils::parse(text); });
        ASSERT_TRUE(failure.raised);
        EXPECT_EQ(failure.code, -52005);
        EXPECT_EQ(failure.errorConstant, "jsonErrorsInvalidJSON");
        // The location members, and no debug object.
        EXPECT_EQ(failure.members, locationMembersOnly) << failure.detail;
    }
    // The cast selects the C string overload. A null pointer is reported with the same code as
    // malformed text.
    EXPECT_EQ(catchFailure([] { cJSONUtils::parse(static_cast<const char*>(nullptr)); }).code, -52005);
}

TEST(cJSONUtilsAccess, MemberLookupIgnoresAsciiCaseAndTakesTheFirstMatch)
{
    CppJson doc(R"({"alias":"first","ALIAS":"second","other":1})");
    // "Alias" matches neither spelling exactly, so both members qualify and document order
    // decides: the result is "first".
    EXPECT_EQ(cJSONUtils::getString(cJSONUtils::getObjectItem(doc.get(), "Alias")), "first");
    EXPECT_EQ(cJSONUtils::getObjectItem(doc.get(), std::string("OTHER"))->valuedouble, 1.0);
}

// A wrong type gives -52004, a null item included, and an absent member or element gives -52006.
// The error constant tells apart the cases that share a code, such as a missing member and an
// index past the end.
TEST(cJSONUtilsAccess, FailuresCarryTheirCodeAndErrorConstant)
{
    CppJson doc(R"({"arr":[10,20,30],"obj":{"k":1},"num":1,"str":"s","bool":true})");
    const cJSON* arr = cJSON_GetObjectItemCaseSensitive(doc.get(), "arr");
    const cJSON* obj = cJSON_GetObjectItemCaseSensitive(doc.get(), "obj");
    const cJSON* num = cJSON_GetObjectItemCaseSensitive(doc.get(), "num");
    const cJSON* str = cJSON_GetObjectItemCaseSensitive(doc.get(), "str");
    struct Case {
        const char* what;
        std::function<void()> action;
        int32_t code;
        const char* constant;
    };
    // The array has three elements, so 3 is the first index out of bounds. 2147483647 is the
    // largest index that fits a signed 32-bit integer, so it still reaches the bounds check; one
    // more is an overflow, tested separately below.
    const Case cases[] = {
        {"missing member", [&] { cJSONUtils::getObjectItem(obj, "absent"); }, -52006, "jsonErrorsObjectItemNotFound"},
        {"member of an array", [&] { cJSONUtils::getObjectItem(arr, "k"); }, -52004, "jsonErrorsNotAnObject"},
        {"member of NULL", [&] { cJSONUtils::getObjectItem(nullptr, "k"); }, -52004, "jsonErrorsNotAnObject"},
        {"index past the end", [&] { cJSONUtils::getArrayItem(arr, 3); }, -52006, "jsonErrorsArrayItemOutOfBounds"},
        {"largest index", [&] { cJSONUtils::getArrayItem(arr, 2147483647u); }, -52006, "jsonErrorsArrayItemOutOfBounds"},
        {"element of an object", [&] { cJSONUtils::getArrayItem(obj, 0); }, -52004, "jsonErrorsNotAnArray"},
        {"requireObject", [&] { cJSONUtils::requireObject(str); }, -52004, "jsonErrorsNotAnObject"},
        {"requireArray", [&] { cJSONUtils::requireArray(obj); }, -52004, "jsonErrorsNotAnArray"},
        {"bool of a number", [&] { cJSONUtils::getBool(num); }, -52004, "jsonErrorsTypeMismatch"},
        {"string of a number", [&] { cJSONUtils::getString(num); }, -52004, "jsonErrorsTypeMismatch"},
        {"C string of a bool", [&] { cJSONUtils::getCString(cJSON_GetObjectItem(doc.get(), "bool")); }, -52004,
         "jsonErrorsTypeMismatch"},
        {"number of a string", [&] { cJSONUtils::requireNumber(str); }, -52004, "jsonErrorsTypeMismatch"},
        {"number of NULL", [&] { cJSONUtils::requireNumber(nullptr); }, -52004, "jsonErrorsTypeMismatch"},
    };
    // The tree is printed before and after the failing calls, to show that a refused access
    // changes nothing in it.
    const std::string before = cJSONUtils::printUnformatted(doc.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RaisedFailure failure = catchFailure(c.action);
        ASSERT_TRUE(failure.raised);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.errorConstant, c.constant);
        EXPECT_EQ(failure.members, locationMembersOnly) << failure.detail;
    }
    EXPECT_EQ(cJSONUtils::printUnformatted(doc.get()), before);
}

TEST(cJSONUtilsAccess, IndexBeyondSigned32BitsIsANumericOverflow)
{
    CppJson doc("[1]");
    // 2147483648 is one more than a signed 32-bit integer can hold, so the conversion fails before
    // the array is looked at. The exception comes from Boost, and catchFailure would let it
    // through, hence EXPECT_THROW.
    EXPECT_THROW(cJSONUtils::getArrayItem(doc.get(), std::size_t{2147483648u}), boost::numeric::positive_overflow);
    EXPECT_THROW(cJSONUtils::getArrayItem(doc.get(), SIZE_MAX), boost::numeric::positive_overflow);
}

TEST(cJSONUtilsAccess, GettersReturnTheValues)
{
    CppJson doc(R"({"arr":["x","y"],"t":true,"f":false})");
    const cJSON* arr = cJSONUtils::getObjectItem(doc.get(), "arr");
    const cJSON* second = cJSONUtils::getArrayItem(arr, 1);
    EXPECT_EQ(cJSONUtils::getString(second), "y");
    // Comparing two C strings with EXPECT_EQ compares addresses: the getter hands out the tree's
    // own text, which lives no longer than the tree.
    EXPECT_EQ(cJSONUtils::getCString(second), second->valuestring);
    EXPECT_TRUE(cJSONUtils::getBool(cJSONUtils::getObjectItem(doc.get(), "t")));
    EXPECT_FALSE(cJSONUtils::getBool(cJSONUtils::getObjectItem(doc.get(), "f")));
    // The value of an iterator is the element itself, not a copy of it.
    EXPECT_EQ(cJSONUtils::iteratorValue(arr->child), arr->child);
}

TEST(cJSONUtilsCreate, CreatesItemsAndPrintsThem)
{
    CppJson obj(cJSONUtils::createObject());
    // The integers sit at the limits of their types. cJSON stores numbers as doubles, which hold
    // 32-bit integers exactly, so the limits must print back digit for digit.
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "u8", cJSONUtils::createNumber(uint8_t{255})));
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "i32", cJSONUtils::createNumber(int32_t{INT32_MIN})));
    // This value does not fit cJSON's int field, so the printed 4294967295 has to come from the
    // double.
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "u32", cJSONUtils::createNumber(uint32_t{UINT32_MAX})));
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "d", cJSONUtils::createNumber(0.5)));
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "b", cJSONUtils::createBool(true)));
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "s", cJSONUtils::createString(std::string("v"))));
    // No check for an existing member: the second one is appended.
    EXPECT_TRUE(cJSONUtils::addItemToObject(obj.get(), "s", cJSONUtils::createString("w")));
    EXPECT_EQ(cJSONUtils::printUnformatted(obj.get()),
              R"({"u8":255,"i32":-2147483648,"u32":4294967295,"d":0.5,"b":true,"s":"v","s":"w"})");
    // cJSON's formatted output puts a tab after the colon and indents by one tab per level.
    EXPECT_EQ(cJSONUtils::print(obj.get()), "{\n\t\"u8\":\t255,\n\t\"i32\":\t-2147483648,\n\t\"u32\":\t4294967295,\n"
                                            "\t\"d\":\t0.5,\n\t\"b\":\ttrue,\n\t\"s\":\t\"v\",\n\t\"s\":\t\"w\"\n}");

    // Equal text at another address shows a separate tree. Both holders delete theirs, so the copy
    // must not share nodes with the source.
    CppJson copy(cJSONUtils::duplicate(obj.get()));
    EXPECT_NE(copy.get(), obj.get());
    EXPECT_EQ(cJSONUtils::printUnformatted(copy.get()), cJSONUtils::printUnformatted(obj.get()));
}

TEST(cJSONUtilsCreate, AllocationFailuresThrowBadAlloc)
{
    // Parsed before the failing allocator is installed, since parsing needs allocations that
    // succeed.
    CppJson source(R"({"a":[1,2,{"b":"c"}]})");
    struct Case {
        const char* what;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"createObject", [] { cJSONUtils::createObject(); }},
        {"createNumber", [] { cJSONUtils::createNumber(1.0); }},
        {"createBool", [] { cJSONUtils::createBool(false); }},
        {"createString", [] { cJSONUtils::createString("text"); }},
        {"duplicate", [&] { cJSONUtils::duplicate(source.get()); }},
        {"print", [&] { cJSONUtils::print(source.get()); }},
        {"printUnformatted", [&] { cJSONUtils::printUnformatted(source.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With 0, cJSON's first allocation in this scope and those after it fail. The scope is
        // made anew per row, which restarts the count, and its end restores the default allocator
        // before the next row.
        CjsonAllocatorScope failing(0);
        EXPECT_THROW(c.action(), std::bad_alloc);
    }
}

TEST(cJSONUtilsCreate, AddItemThrowsWhenTheNameCannotBeCopied)
{
    // Allocations succeed at first, so that the object and the item can be created.
    CjsonAllocatorScope allocator;
    CppJson obj(cJSONUtils::createObject());
    CppJson item(cJSONUtils::createNumber(1.0));
    // The offset counts from the allocations made so far. If two came before, numbered 0 and 1,
    // number 2 is the next one and fails; here that is the copy of the member name.
    CjsonAllocatorScope::failFrom(0);
    // The item is passed with get, not release, so its holder still deletes it. That is right only
    // because the call throws before attaching it; after a successful add, both holders would
    // delete the item.
    EXPECT_THROW(cJSONUtils::addItemToObject(obj.get(), "name", item.get()), std::bad_alloc);
    EXPECT_EQ(obj.get()->child, nullptr); // not attached: the caller still owns it
}

// Two JSON texts and whether their trees count as equal. The rows serve both the plain test and
// the one with many members.
struct EqualityCase {
    const char* a;
    const char* b;
    bool equal;
};

// Member order and the case of member names do not matter, while array order, array length and the
// case of string values do. Numbers compare by value, so 1 equals 1.0 and 0 equals -0. In the last
// row both names exist on both sides, but the exact spellings pair 1 with 2, so a search that
// ignores case and settles for whichever member fits would wrongly report equality.
const EqualityCase kEqualityCases[] = {
        {R"({"a":1,"b":[true]})", R"({"B":[true],"a":1.0})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"b":2})", R"({"a":1})", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2]", true},
        {"[1,2]", "[1,2,3]", false},
        {"[1,2,3]", "[1,2]", false},
        {"[]", "{}", false},
        {"null", "null", true},
        {"true", "false", false},
        {"1", "1", true},
        {"1", "true", false},
        {"0", "-0", true},
        {R"("abc")", R"("abc")", true},
        {R"("abc")", R"("ABC")", false},
        {R"("abc")", R"("abcd")", false},
        {R"({"x":{"y":[{"z":null}]}})", R"({"X":{"Y":[{"Z":null}]}})", true},
        {R"({"x":{"y":[{"z":null}]}})", R"({"x":{"y":[{"z":false}]}})", false},
        // Duplicate names on one side must not hide a member of the other.
        {R"({"a":1,"A":1})", R"({"a":1,"b":5})", false},
        {R"({"a":1,"b":5})", R"({"a":1,"A":1})", false},
        // Members whose names differ only in case, in either order.
        {R"({"a":1,"A":2})", R"({"a":1,"A":2})", true},
        {R"({"a":1,"A":2})", R"({"A":2,"a":1})", true},
        {R"({"a":1,"A":2})", R"({"a":2,"A":1})", false},
};

TEST(cJSONUtilsEquals, DeepEquality)
{
    for (const EqualityCase& c : kEqualityCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        CppJson a(c.a);
        CppJson b(c.b);
        EXPECT_EQ(cJSONUtils::equals(a.get(), b.get()), c.equal);
        // A tree must equal itself whatever the row expects, including objects with repeated
        // names.
        EXPECT_TRUE(cJSONUtils::equals(a.get(), a.get()));
    }
}

// Objects of many members, as the configuration's devices are, compare as
// few do: the same members added to both sides, in another order on each,
// change no result.
TEST(cJSONUtilsEquals, ObjectsOfManyMembersCompareAsFewDo)
{
    for (const EqualityCase& c : kEqualityCases) {
        CppJson a(c.a);
        CppJson b(c.b);
        // Members can be added to objects only, so rows with an array or a plain value on either
        // side are left to the test above.
        if (!cJSON_IsObject(a.get()) || !cJSON_IsObject(b.get())) {
            continue;
        }
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The first pass gives the left side member0 with 0 and the right side member39 with 39;
        // after 40 passes both hold the same names and values in opposite order. None of these
        // names occurs in the table, so the row's own members alone decide the result.
        for (int i = 0; i < 40; ++i) {
            const std::string name = "member" + std::to_string(i);
            cJSON_AddItemToObject(a.get(), name.c_str(), cJSON_CreateNumber(i));
            const std::string reversed = "member" + std::to_string(39 - i);
            cJSON_AddItemToObject(b.get(), reversed.c_str(), cJSON_CreateNumber(39 - i));
        }
        EXPECT_EQ(cJSONUtils::equals(a.get(), b.get()), c.equal);
        // Both directions are checked because a comparison that walks one side and searches the
        // other can miss a member that only the searched side has.
        EXPECT_EQ(cJSONUtils::equals(b.get(), a.get()), c.equal);
        EXPECT_TRUE(cJSONUtils::equals(a.get(), a.get()));
    }
}

// Raw items hold text that cJSON does not interpret. Two of them with the same text still differ,
// and so do two references to the same string.
TEST(cJSONUtilsEquals, RawAndReferenceItemsAreNeverEqualUnlessIdentical)
{
    CppJson raw1(cJSON_CreateRaw("1"));
    CppJson raw2(cJSON_CreateRaw("1"));
    CppJson ref1(cJSON_CreateStringReference("s"));
    CppJson ref2(cJSON_CreateStringReference("s"));
    EXPECT_FALSE(cJSONUtils::equals(raw1.get(), raw2.get()));
    EXPECT_FALSE(cJSONUtils::equals(ref1.get(), ref2.get()));
    // The same pointer on both sides is equal even for a kind of item that otherwise compares
    // unequal.
    EXPECT_TRUE(cJSONUtils::equals(raw1.get(), raw1.get()));
    EXPECT_FALSE(cJSONUtils::equals(raw1.get(), nullptr));
}

} // namespace
