/*
 * Checks the holder that owns a cJSON tree: its parsing constructors raise a coded failure on
 * malformed text, and its tree is deleted once, whether by reset or by the destructor. Ownership
 * is observed through the number of frees counted by a replacement cJSON allocator. The counted
 * trees are a bare object and a bare array, so one deleted tree adds one free.
 */
#include "support/CppJson.h"

#include <gtest/gtest.h>

#include <string>

#include "support/cJSONUtils.h"
#include "JsonTestHelpers.h"

namespace {

TEST(CppJson, ParsesOrRaisesInvalidJson)
{
    CppJson fromC("[1]");
    CppJson fromString(std::string(R"({"a":true})"));
    EXPECT_TRUE(cJSONUtils::isArray(fromC.get()));
    EXPECT_TRUE(cJSONUtils::isObject(fromString.get()));

    for (const char* text : {"", "[1,", "{\"a\" 1}"}) {
        SCOPED_TRACE(text);
        const RaisedFailure failure = catchFailure([&] { CppJson bad(text); });
        ASSERT_TRUE(failure.raised);
        EXPECT_EQ(failure.code, -52005);
        EXPECT_EQ(failure.errorConstant, "jsonErrorsInvalidJSON");
        EXPECT_EQ(failure.members, locationMembersOnly) << failure.detail;
    }
}

TEST(CppJson, OwnsExactlyTheHeldTree)
{
    // Installed before the first tree exists, so that creation and deletion go through the same
    // hooks.
    CjsonAllocatorScope allocator;
    cJSON* released = nullptr;
    {
        CppJson holder(cJSON_CreateObject());
        released = holder.release();
        EXPECT_EQ(holder.get(), nullptr);
    }
    EXPECT_EQ(CjsonAllocatorScope::frees(), 0); // a released tree is not deleted

    {
        CppJson holder(released);
        EXPECT_EQ(holder.get(), released);
        holder.reset(cJSON_CreateArray());
        EXPECT_EQ(CjsonAllocatorScope::frees(), 1); // the old tree went with the reset
        // Deleting before comparing would leave the holder with a freed tree.
        holder.reset(holder.get()); // the same tree again is kept, not freed
        EXPECT_EQ(CjsonAllocatorScope::frees(), 1);
        EXPECT_TRUE(cJSONUtils::isArray(holder.get()));
    }
    EXPECT_EQ(CjsonAllocatorScope::frees(), 2); // the destructor deleted the array

    CppJson from(cJSON_CreateTrue());
    // The source must end up null, or both destructors would delete the tree.
    CppJson to(std::move(from));
    EXPECT_EQ(from.get(), nullptr);
    EXPECT_TRUE(cJSONUtils::isBool(to.get()));
}

} // namespace
