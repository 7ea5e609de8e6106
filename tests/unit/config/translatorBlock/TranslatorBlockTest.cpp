/*
 * Builds the JSON block that names a translator and lists its comment and usage items, once
 * through free functions that write into a status record and once through the builder handed to a
 * raise. Each free function takes the writer position the previous one returned, so open, add and
 * close have to run in that order with the result passed along. A null `at` in the position means
 * the writing failed. The results are compared as whole strings, so the order of members and the
 * escaping count as much as the values.
 */
#include "config/TranslatorBlock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "support/Exception.h"
#include "support/Raise.h"
#include "support/qxkore/tStatus.h"
#include "unit/support/StatusJson.h"

namespace {

using statusjson::OwnedStatus;

// The detail without the members that name the raising site's line.
std::string withoutSite(const char* json) {
    // Matches only where "line" directly follows "file" and another member comes after, since the
    // trailing comma is removed too; the remaining text stays valid JSON.
    static const std::regex site(R"("file":"[^"]*","line":[0-9]+,)");
    return std::regex_replace(json != nullptr ? json : "", site, "");
}

TEST(TranslatorBlockTest, PositionFunctionsWriteTheItemsInOrderAfterTheRecordMembers) {
    OwnedStatus status;
    qxerr_setCode(status.get(), -52013);
    // Gives the record a member beforehand, so the test shows that the block is appended to
    // existing content and does not replace it.
    qxerr_setJson(status.get(), R"({"error_constant":"x"})");
    qxjsonconfig::WriterPosition position = qxjsonconfig::openTranslatorOrderedData(status.get(), "vclator_tamsa");
    position = qxjsonconfig::addCommentItem(position, "Failed to open file");
    position = qxjsonconfig::addStringUsageItem(position, qxjsonconfig::kUsageTypeFilePath, "/a \"b\"");
    // The largest uint32_t must come out as 4294967295; a signed conversion on the way would print
    // -1.
    position = qxjsonconfig::addUint32UsageItem(position, qxjsonconfig::kUsageTypeFileVersion, 4294967295u);
    position = qxjsonconfig::closeTranslatorOrderedData(position);
    // Closing must leave the position in the outer object: "after" is expected beside
    // "translator_info", not inside it.
    position.at = lumo_addInt(position.at, "after", 7, position.grower);
    ASSERT_NE(position.at, nullptr);

    EXPECT_EQ(status.text(),
              R"({"error_constant":"x","translator":"vclator_tamsa","translator_info":{"is_debug":"0","version":1,)"
              R"("ordered_data":[{"type":"comment","comment":"Failed to open file"},)"
              R"({"type":"usage","usage":"kUsageTypeFilePath","value":"/a \"b\"","value_type":"string"},)"
              R"({"type":"usage","usage":"kUsageTypeFileVersion","value":4294967295,"value_type":"uint32_t"}]},)"
              R"("after":7})");
}

TEST(TranslatorBlockTest, AnEmptyBlockStillHasItsArray) {
    OwnedStatus status;
    qxerr_setCode(status.get(), -1);
    const qxjsonconfig::WriterPosition position =
        qxjsonconfig::closeTranslatorOrderedData(qxjsonconfig::openTranslatorOrderedData(status.get(), "t"));
    EXPECT_NE(position.at, nullptr);
    EXPECT_EQ(status.text(), R"({"translator":"t","translator_info":{"is_debug":"0","version":1,"ordered_data":[]}})");
}

TEST(TranslatorBlockTest, AFullRecordWritesNothingAndStaysValid) {
    // A record whose buffer cannot grow: the block is left out as a whole
    // or cut off, and the text remains one JSON object.
    qxerr_Status status = {-1, 0, [](qxerr_Status* s, int32_t capacity) {
                               // Capacity 0 is the request to release the buffer.
                               if (capacity == 0) {
                                   delete[] s->json;
                                   s->json = nullptr;
                                   s->capacity = 0;
                                   return true;
                               }
                               // The first request is granted with exactly the capacity asked for;
                               // once a buffer exists, every further growth is refused.
                               if (s->json != nullptr) return false;
                               s->json = new char[static_cast<size_t>(capacity)];
                               s->capacity = static_cast<uint32_t>(capacity);
                               return lumo_init(s->json, s->capacity, "{}") != nullptr;
                           },
                           nullptr};
    // Uses up the one allocation, leaving the block only the room this buffer has.
    qxerr_setJson(&status, "{}");
    qxjsonconfig::WriterPosition position = qxjsonconfig::openTranslatorOrderedData(&status, "vclator_tamsa");
    // The position is not checked between the calls, so a failure in one has to survive the later
    // ones and still show as null after the close.
    position = qxjsonconfig::addStringUsageItem(position, qxjsonconfig::kUsageTypeToken, "PCI::1");
    position = qxjsonconfig::closeTranslatorOrderedData(position);
    EXPECT_EQ(position.at, nullptr);
    ASSERT_NE(status.json, nullptr);
    EXPECT_TRUE(statusjson::parse(status.json)) << status.json;
    // The record is a plain struct without OwnedStatus, so the buffer is released by hand through
    // its own callback.
    status.reallocJson(&status, 0);
}

TEST(TranslatorBlockTest, ARaisingSiteCarriesTheBlockAndThenTheSystemError) {
    try {
        const std::string token = "PCI::5B51::1";
        // The calls are chained in one expression, and their order sets the order of the JSON: the
        // translator block first, then "internal_error". The null file path is expected as the
        // text "NULL", still typed as a string.
        TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
            .writeTopLevel(qxjsonconfig::TranslatorBlock()
                               .comment("Failed to read file")
                               .stringUsage(qxjsonconfig::kUsageTypeToken, token.c_str())
                               .uint32Usage(qxjsonconfig::kUsageTypeSupportedVersion, 1)
                               .stringUsage(qxjsonconfig::kUsageTypeFilePath, nullptr))
            .errnoError(EIO)
            .raise();
        FAIL() << "nothing raised";
    } catch (const qxerr::Exception& e) {
        EXPECT_EQ(e.code(), -52012);
        // The file and line are cut out because they move with every edit here. The errno text is
        // taken from strerror at run time, as its wording depends on the platform.
        EXPECT_EQ(withoutSite(e.what()),
                  R"({"error_constant":"nQXKORES100::tStatus::kEndOfData","component":"tamsa",)"
                  R"("translator":"vclator_tamsa","translator_info":{"is_debug":"0","version":1,"ordered_data":[)"
                  R"({"type":"comment","comment":"Failed to read file"},)"
                  R"({"type":"usage","usage":"kUsageTypeToken","value":"PCI::5B51::1","value_type":"string"},)"
                  R"({"type":"usage","usage":"kUsageTypeSupportedVersion","value":1,"value_type":"uint32_t"},)"
                  R"({"type":"usage","usage":"kUsageTypeFilePath","value":"NULL","value_type":"string"}]},)"
                  R"("internal_error":{"api":"errno","code":5,"string":")" +
                      std::string(std::strerror(EIO)) + R"("}})");
    }
}

}  // namespace
