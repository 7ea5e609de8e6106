/*
 * Loads, queries and unloads a small fixture library through the qxdynlib calls and checks both
 * what they return and what they leave in the status record. The success path runs load, look up,
 * call and unload, with the fixture's counters as witness that its code ran. The failing paths
 * parse the record's JSON text and compare it with the loader's message. The last tests start from
 * a record that already holds something: a held error stops the next call, a held warning does
 * not.
 */
#include "support/qxdynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LoadFixture.h"
#include "unit/support/StatusJson.h"

namespace {

using QxdynlibTest = loadfixture::Unloaded;

using statusjson::memberNames;
using statusjson::OwnedStatus;
using statusjson::stringMember;
using Names = std::vector<std::string>;

// RTLD_NOW binds undefined functions during the load, so an unresolved one fails the load itself
// and not a later call.
constexpr int kFlags = RTLD_NOW | RTLD_GLOBAL;
constexpr const char* kMissingLibrary = "libtamsa-no-such-library.so.7";

TEST_F(QxdynlibTest, LoadsResolvesAndUnloadsTheLibrary) {
    OwnedStatus status;
    void* handle = qxdynlib_load(loadfixture::path(), kFlags, status.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(loadfixture::constructed, 1);

    auto answer = reinterpret_cast<loadfixture::AnswerFunction>(
        qxdynlib_getSymbol(handle, "loadfixture_answer", status.get()));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(status.status.code, 0);
    EXPECT_EQ(status.status.capacity, 0u) << "success writes no detail";

    EXPECT_EQ(qxdynlib_unload(handle), 0);
    EXPECT_EQ(loadfixture::destroyed, 1);
    EXPECT_FALSE(loadfixture::isLoaded());
}

// One failing call and the detail expected from it. The call is a std::function because the
// missing symbol case captures a handle opened in the test body.
struct Failure {
    const char* name;
    std::function<void*(qxerr_Status*)> call;
    const char* debug;
    const char* member;  // and its value, which the loader's message names too
    const char* value;
};

TEST_F(QxdynlibTest, FailuresGiveInvalidParameterWithTheLoadersMessage) {
    // Opened by dlopen directly, so the look-up case does not depend on the load function under
    // test.
    void* fixture = dlopen(loadfixture::path(), kFlags);
    ASSERT_NE(fixture, nullptr);
    const Failure cases[] = {
        {"missing library", [](qxerr_Status* s) { return qxdynlib_load(kMissingLibrary, kFlags, s); },
         "failed to qxdynlib_load library", "path", kMissingLibrary},
        {"missing symbol",
         [fixture](qxerr_Status* s) { return qxdynlib_getSymbol(fixture, "loadfixture_question", s); },
         "failed to get symbol", "qxdynlib_symbol", "loadfixture_question"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new record: the error left by the first would stop the second call
        // before it reached the loader.
        OwnedStatus status;
        EXPECT_EQ(c.call(status.get()), nullptr);
        EXPECT_EQ(status.status.code, -52005);

        auto detail = statusjson::parse(status.status.json);
        ASSERT_TRUE(detail) << status.text();
        // Compared as a vector, so the order of the members counts, not just their presence.
        EXPECT_EQ(memberNames(detail.get()),
                  (Names{"error_constant", "file", "line", "component", "qxdynlib_debug", "internal_error"}));
        EXPECT_EQ(stringMember(detail.get(), "error_constant"), "qxkoreerr_invalidParameter");
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(detail.get(), "line")));
        EXPECT_EQ(stringMember(detail.get(), "component"), "tamsa");

        const cJSON* debug = cJSON_GetObjectItem(detail.get(), "qxdynlib_debug");
        EXPECT_EQ(memberNames(debug), (Names{"debug", c.member}));
        EXPECT_EQ(stringMember(debug, "debug"), c.debug);
        EXPECT_EQ(stringMember(debug, c.member), c.value);

        const cJSON* internal = cJSON_GetObjectItem(detail.get(), "internal_error");
        EXPECT_EQ(memberNames(internal), (Names{"api", "string"}));
        EXPECT_EQ(stringMember(internal, "api"), "dlerror");
        EXPECT_NE(stringMember(internal, "string").find(c.value), std::string::npos);

        EXPECT_EQ(dlerror(), nullptr) << "the loader's message is consumed";
    }
    dlclose(fixture);
}

TEST_F(QxdynlibTest, AnErrorAlreadyHeldStopsLoadAndLookUp) {
    OwnedStatus status;
    ASSERT_EQ(qxdynlib_load(kMissingLibrary, kFlags, status.get()), nullptr);
    // The text is kept because the code cannot show a replacement: a missing library and a missing
    // symbol both give -52005.
    const std::string first = status.text();

    // Both calls would succeed on an empty record.
    EXPECT_EQ(qxdynlib_load(loadfixture::path(), kFlags, status.get()), nullptr);
    EXPECT_EQ(loadfixture::constructed, 0) << "the loader was not called";
    // A null path gives a handle for the running program and its dependencies, where malloc can be
    // found.
    void* self = dlopen(nullptr, RTLD_NOW);
    EXPECT_EQ(qxdynlib_getSymbol(self, "malloc", status.get()), nullptr);
    EXPECT_EQ(qxdynlib_getSymbol(self, "no_such_symbol_either", status.get()), nullptr);
    dlclose(self);

    EXPECT_EQ(status.status.code, -52005);
    EXPECT_EQ(status.text(), first);
}

TEST_F(QxdynlibTest, AFailedLoadReplacesAWarning) {
    OwnedStatus status;
    // As an int32_t this code is positive, hence a warning, and a negative code may take its
    // place.
    ASSERT_TRUE(qxerr_setCode(status.get(), 0x3FFA4064));
    EXPECT_EQ(qxdynlib_load(kMissingLibrary, kFlags, status.get()), nullptr);
    EXPECT_EQ(status.status.code, -52005);
    auto detail = statusjson::parse(status.status.json);
    ASSERT_TRUE(detail) << status.text();
    EXPECT_EQ(stringMember(cJSON_GetObjectItem(detail.get(), "qxdynlib_debug"), "path"), kMissingLibrary);
}

TEST_F(QxdynlibTest, AWarningDoesNotStopASuccessfulLoad) {
    OwnedStatus status;
    ASSERT_TRUE(qxerr_setCode(status.get(), 0x3FFA4064));
    void* handle = qxdynlib_load(loadfixture::path(), kFlags, status.get());
    ASSERT_NE(handle, nullptr);
    // Success does not reset the record to 0; the earlier warning stays for the caller.
    EXPECT_EQ(status.status.code, 0x3FFA4064);
    qxdynlib_unload(handle);
}

}  // namespace
