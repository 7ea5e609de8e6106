/*
 * Checks how a session behaves that leaves the operations to their defaults. The first test
 * expands the operation list into one call per default and compares the error code and the JSON
 * detail of the exception; the fallback column decides which error is expected, or that the
 * operation is skipped. The second covers the self test, the default that succeeds, with its
 * buffer size and null checks. Both get the thrown exception through caught().
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "IdleSession.h"
#include "support/Exception.h"

namespace {

using MinimalSession = IdleSession;

// Runs the call and hands its exception back for inspection. If nothing is thrown, the test is
// marked as failed but goes on with a default-constructed exception, so the caller's checks still
// run.
template <class Call>
qxerr::Exception caught(Call&& call) {
    try {
        call();
    } catch (qxerr::Exception& e) {
        return std::move(e);
    }
    ADD_FAILURE() << "nothing thrown";
    return qxerr::Exception();
}

// Every default, called with NULL outputs, fails as not supported: it reads
// no argument. The detail names the operation.
TEST(SessionDefaults, EveryDefaultFailsNamingItsOperation) {
    MinimalSession session;
    std::string text;
    // Counts the expanded checks, so that an entry whose fallback changes, or a new one, is
    // noticed in the total below.
    int defaults = 0;
#define TAMSA_TEST_ARG_VALUE(type) type{}
#define TAMSA_TEST_ARG_TEXT(type) nullptr
#define TAMSA_TEST_ARG_PASSWORD(type) nullptr
#define TAMSA_TEST_ARG_OUT(type) nullptr
#define TAMSA_TEST_ARG_DATA(type) nullptr
#define TAMSA_TEST_ARG_HANDLE(type) nullptr
#define TAMSA_TEST_ARG_RESULT(type) text
#define TAMSA_TEST_ARG_(i, data, name, kind, type) BOOST_PP_COMMA_IF(i) TAMSA_TEST_ARG_##kind(type)
// The detail is searched in two parts because the file and line between them vary. Adjacent string
// literals are joined, so constant and #name must both be literals.
#define TAMSA_TEST_DEFAULT(name, params, expectedCode, constant)                                                      \
    {                                                                                                         \
        ++defaults;                                                                                           \
        qxerr::Exception e = caught([&] { session.name(TAMSA_FOR_PARAMS(TAMSA_TEST_ARG_, ~, params)); });     \
        EXPECT_EQ(static_cast<uint32_t>(e.code()), expectedCode) << #name;                                            \
        const std::string detail = e.what();                                                                  \
        EXPECT_NE(detail.find("{\"error_constant\":\"" constant "\",\"file\":"), std::string::npos) << detail; \
        EXPECT_NE(detail.find(",\"component\":\"tamsa\",\"tamsa_debug\":{\"func\":\"" #name "\"}}"),          \
                  std::string::npos)                                                                          \
            << detail;                                                                                        \
    }
#define TAMSA_TEST_FEATURE(name, params) TAMSA_TEST_DEFAULT(name, params, 0xBFFA4003U, "tamsaerr_featureNotSupported")
#define TAMSA_TEST_ATTRIBUTE(name, params) TAMSA_TEST_DEFAULT(name, params, 0xBFFF001DU, "tamsaerr_nsupAttr")
// REQUIRED and SELFTEST entries expand to nothing and are not counted.
#define TAMSA_TEST_REQUIRED(name, params)
#define TAMSA_TEST_SELFTEST(name, params)
#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_TEST_##fallback(name, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION
    // 72 not supported, 2 host-text-handle attributes
    EXPECT_EQ(defaults, 74);
    EXPECT_EQ(session.id, 0U);
    EXPECT_FALSE(session.hasDevice);
}

TEST(SessionDefaults, SelfTestPassesAndChecksItsOutputs) {
    MinimalSession session;
    ViInt16 result = 9;
    std::array<char, 260> message;
    // The filler shows which bytes are written: 16 of text, zeros up to index 255, and nothing
    // from 256 on.
    message.fill('x');
    session.selfTest(&result, message.data());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(message.data()), "Self test passed");
    for (std::size_t i = 16; i < 256; ++i) ASSERT_EQ(message[i], '\0');
    EXPECT_EQ(message[256], 'x');

    result = 9;
    message.fill('x');
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto call : {+[](tamsa::Session& s, ViInt16* r, char*) { s.selfTest(r, nullptr); },
                      +[](tamsa::Session& s, ViInt16*, char* m) { s.selfTest(nullptr, m); }}) {
        qxerr::Exception e = caught([&] { call(session, &result, message.data()); });
        EXPECT_EQ(static_cast<uint32_t>(e.code()), 0xBFFF0078U);
        // With either output null, the other keeps its old value, so both are checked before
        // anything is written.
        EXPECT_EQ(result, 9);
        EXPECT_EQ(message[0], 'x');
    }
}

}  // namespace
