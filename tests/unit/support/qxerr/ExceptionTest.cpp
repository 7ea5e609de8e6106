/*
 * Checks the macros that turn a code and a chain of add calls into a JSON detail, the exception
 * that carries this detail, and the guard that throws what a callee left in its record. The raise
 * tests throw inside a lambda, take the exception out of the handler by value and compare its
 * text. The guard tests hand a ThrowingStatus to a C-style function and watch the end of the
 * scope: an error becomes an exception, a warning or success does not, and an exception already
 * leaving that scope keeps the guard quiet.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/Exception.h"
#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/lumo.h"

namespace {

// The literal is above INT32_MAX, so the cast turns it negative: 0xBFFA4003 becomes -1074118653,
// which makes it an error and not a warning.
constexpr int32_t tamsaerr_featureNotSupported = static_cast<int32_t>(0xBFFA4003);
constexpr int32_t tamsaerr_invParameter = static_cast<int32_t>(0xBFFA4000);
// A macro on purpose: a test below checks that the name is recorded, which fails if the argument
// is expanded before it is turned into text.
#define QXKOREERR_INVALID_PARAMETER (-52005)
// With a uint8_t base a stream would print the value as a character; the detail must hold the
// number, 2 for `third`.
enum class Slot : uint8_t { first, second, third };

// The location members a site at this file's given line writes.
std::string locationOf(const char* errorConstant, int line) {
  // Ends without the closing brace, so that a test can append the debug object it expects.
  return std::string(R"({"error_constant":")") + errorConstant + R"(","file":")" + __FILE__ +
         R"(","line":)" + std::to_string(line) + R"(,"component":"tamsa")";
}

// Runs the callable and returns what it threw, so that a test can inspect the exception after the
// handler has ended. If nothing is thrown, the test is marked failed and an empty exception comes
// back.
template <class F>
qxerr::Exception caught(F&& raise) {
  try {
    raise();
  } catch (qxerr::Exception& e) {
    // `e` is a reference, so without the move the return would copy the record instead of taking
    // its buffer.
    return std::move(e);
  }
  // FAIL() returns without a value and would not compile in a function that returns an exception.
  ADD_FAILURE() << "nothing was thrown";
  return qxerr::Exception();
}

TEST(Raise, WritesTheCompleteDetailInOrder) {
  // Holds the number of the next line, so the raise must stay directly below it.
  const int line = __LINE__ + 1;
  auto thrown = [] { TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", "downloadFPGABitArray").raise(); };
  qxerr::Exception e = caught(thrown);
  EXPECT_EQ(e.code(), static_cast<int32_t>(0xBFFA4003));
  EXPECT_EQ(std::string(e.what()),
            locationOf("tamsaerr_featureNotSupported", line) + R"(,"tamsa_debug":{"func":"downloadFPGABitArray"}})");
}

TEST(Raise, RecordsTheCodeExpressionAsWritten) {
  const int32_t errCode = -7;
  const int line = __LINE__ + 1;
  qxerr::Exception computed = caught([&] { TAMSA_RAISE(errCode).raise(); });
  EXPECT_EQ(computed.code(), -7);
  EXPECT_EQ(std::string(computed.what()), locationOf("errCode", line) + R"(,"tamsa_debug":{}})");

  // A macro constant is recorded by its name, not its value.
  qxerr::Exception named = caught([] { TAMSA_RAISE(QXKOREERR_INVALID_PARAMETER).raise(); });
  EXPECT_EQ(named.code(), -52005);
  EXPECT_NE(std::string(named.what()).find(R"("error_constant":"QXKOREERR_INVALID_PARAMETER")"), std::string::npos);
}

TEST(Raise, WritesEveryValueKind) {
  // A null string is expected as the text "NULL", not as a JSON null.
  const char* missing = nullptr;
  // The quote and the tab must come out as two-character JSON escapes; the backslashes in the raw
  // literal below are real characters of the output.
  const std::string text = "quote\" and tab\t";
  qxerr::Exception e = caught([&] {
    TAMSA_RAISE(tamsaerr_invParameter)
        .add("message", "Encountered missing parameter needed for task completion.")
        .add("value", missing)
        .add("text", text)
        .add("i", INT32_MIN)
        .add("u", UINT32_MAX)
        .add("s", static_cast<int16_t>(-3))
        .add("l", INT64_MIN)
        .add("z", UINT64_MAX)
        .add("small", static_cast<uint64_t>(5))
        .add("enum", Slot::third)
        .beginObject("nested")
        .add("k", 1)
        .addRaw("raw", R"([1,{"x":null}])")
        .endObject()
        .add("after", "nested")
        .raise();
  });
  const std::string what = e.what();
  // Cuts off the location members, whose path and line number would otherwise tie the expected
  // text to this place in the file.
  const std::string debug = what.substr(what.find(R"("tamsa_debug")"));
  EXPECT_EQ(debug,
            R"("tamsa_debug":{"message":"Encountered missing parameter needed for task completion.",)"
            R"("value":"NULL","text":"quote\" and tab\t","i":-2147483648,"u":4294967295,"s":-3,)"
            R"("l":-9223372036854775808,"z":18446744073709551615,"small":5,"enum":2,)"
            R"("nested":{"k":1,"raw":[1,{"x":null}]},"after":"nested"}})");
  EXPECT_TRUE(lumo_validate(e.what(), nullptr));
}

TEST(Raise, LongDetailsGrowTheRecord) {
  // 2000 characters and the location members together pass 2048 bytes, so the capacity must reach
  // the next power of two, 4096.
  const std::string message(2000, 'm');
  qxerr::Exception e = caught([&] { TAMSA_RAISE(-1).add("msg", message).add("id", 7u).raise(); });
  EXPECT_EQ(e.status.capacity, 4096u);
  const std::string what = e.what();
  EXPECT_EQ(what.substr(what.find(R"("tamsa_debug")")), R"("tamsa_debug":{"msg":")" + message + R"(","id":7}})");
}

TEST(Raise, OperatingSystemFailuresGoBesideTheDebugObject) {
  char expected[256];
  // This is the GNU form, which may return a static string and leave the buffer untouched; hence
  // the returned pointer is used.
  const std::string text = strerror_r(ENOENT, expected, sizeof expected);
  qxerr::Exception e = caught([] {
    // The nested object is left open here: errnoError closes it and the debug object before it
    // writes its own member.
    TAMSA_RAISE(-52008).add("func", "lock").beginObject("inner").add("x", 1).errnoError(ENOENT).raise();
  });
  const std::string what = e.what();
  const std::string tail = what.substr(what.find(R"("tamsa_debug")"));
  EXPECT_EQ(tail, R"("tamsa_debug":{"func":"lock","inner":{"x":1}},"internal_error":{"api":"errno","code":2,"string":")" +
                      text + R"("}})");

  qxerr_Status status = QXERR_STATUS_INIT;
  // The second argument names the debug object in place of "tamsa_debug". A loader error has only
  // a string, so no "code" member is expected.
  TAMSA_STATUS_AS(&status, "qxdynlib_debug", -52005)
      .add("debug", "failed to qxdynlib_load library")
      .add("path", "libx.so.1")
      .loaderError("libx.so.1: cannot open shared object file");
  const std::string loader = status.json;
  EXPECT_EQ(loader.substr(loader.find(R"("qxdynlib_debug")")),
            R"("qxdynlib_debug":{"debug":"failed to qxdynlib_load library","path":"libx.so.1"},)"
            R"("internal_error":{"api":"dlerror","string":"libx.so.1: cannot open shared object file"}})");
  // A plain record has no destructor; a request of 0 frees its buffer.
  status.reallocJson(&status, 0);
}

TEST(Raise, StatusFormFollowsTheReplacementRule) {
  qxerr_Status status = QXERR_STATUS_INIT;
  // The codes run 5, -5, -6: the warning replaces success, the error replaces the warning, and the
  // second error is refused, so its member "c" is not written.
  EXPECT_TRUE(TAMSA_STATUS(&status, 5).add("a", 1).taken());
  EXPECT_TRUE(TAMSA_STATUS(&status, -5).add("b", 2).taken());
  const std::string first = status.json;
  EXPECT_NE(first.find(R"("tamsa_debug":{"b":2})"), std::string::npos);
  EXPECT_FALSE(TAMSA_STATUS(&status, -6).add("c", 3).taken());
  EXPECT_EQ(status.code, -5);
  EXPECT_EQ(std::string(status.json), first);
  status.reallocJson(&status, 0);
  // Without a record the chain must still accept add and simply report that nothing was taken.
  EXPECT_FALSE(TAMSA_STATUS(static_cast<qxerr_Status*>(nullptr), -1).add("x", 1).taken());
}

TEST(Exception, StandardCatchSeesTheDetail) {
  try {
    TAMSA_RAISE(tamsaerr_invParameter).add("func", "getTime").raise();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(R"("func":"getTime")"), std::string::npos);
    const auto* base = dynamic_cast<const qxerr::ExceptionBase*>(&e);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->code(), tamsaerr_invParameter);
    EXPECT_STREQ(base->what(), e.what());
    return;
  }
  FAIL();
}

TEST(Exception, EmptyRecordHasNoText) {
  qxerr::Exception e;
  // An empty string and not a null pointer, so a handler can print what() unchecked.
  EXPECT_STREQ(e.what(), "");
  EXPECT_EQ(e.code(), 0);
}

TEST(Exception, MoveTakesTheBufferAndCopyDuplicatesIt) {
  qxerr::Exception source = caught([] { TAMSA_RAISE(-52004).add("key", "k").raise(); });
  const std::string text = source.what();
  // The address tells the two apart: a move must carry this very buffer along, a copy must own
  // another.
  const char* buffer = source.status.json;

  qxerr::Exception copy(source);
  EXPECT_EQ(copy.code(), -52004);
  EXPECT_EQ(std::string(copy.what()), text);
  EXPECT_NE(copy.status.json, buffer);
  EXPECT_EQ(std::string(source.what()), text);  // the source is untouched

  qxerr::Exception moved(std::move(source));
  EXPECT_EQ(moved.status.json, buffer);
  EXPECT_EQ(std::string(moved.what()), text);
  EXPECT_STREQ(source.what(), "");
  // The source loses its text by the move but keeps its code.
  EXPECT_EQ(source.code(), -52004);

  // std::exception_ptr and rethrow keep the detail.
  std::exception_ptr pointer = std::make_exception_ptr(moved);
  try {
    std::rethrow_exception(pointer);
  } catch (const qxerr::Exception& again) {
    EXPECT_EQ(std::string(again.what()), text);
  }
}

// A C-level call in the library's convention.
void cLevelCall(qxerr_Status* status, int32_t code) {
  // The convention the guard relies on: a callee does nothing while an error is held, so several
  // calls can follow one another unchecked.
  if (status->code < 0) return;
  TAMSA_STATUS(status, code).add("callee", "cLevelCall");
}

TEST(ThrowingStatus, ThrowsTheCalleesErrorAtScopeEnd) {
  std::string detail;
  try {
    qxerr::ThrowingStatus status;
    cLevelCall(&status, -52005);
    // Copied now, because the guard no longer exists when the handler runs.
    detail = status.json;
    cLevelCall(&status, -1);  // does nothing while the error is held
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -52005);
    EXPECT_EQ(std::string(e.what()), detail);
    return;
  }
  FAIL() << "nothing was thrown";
}

TEST(ThrowingStatus, WarningsAndSuccessThrowNothing) {
  // The guard lives inside the macro's block, so a throw from its destructor would be caught and
  // reported here.
  EXPECT_NO_THROW({
    qxerr::ThrowingStatus status;
    cLevelCall(&status, 0x3FFA4064);
    EXPECT_EQ(status.code, 0x3FFA4064);
  });
  EXPECT_NO_THROW({ qxerr::ThrowingStatus status; });
}

TEST(ThrowingStatus, StaysQuietWhileAnotherExceptionUnwinds) {
  try {
    qxerr::ThrowingStatus status;
    cLevelCall(&status, -52005);
    // A second exception leaving a destructor during unwinding would call std::terminate, so the
    // guard must drop its own error here.
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");  // the buffer was freed: leak checks see it
    return;
  }
  FAIL();
}

// A guard created inside a destructor that runs during unwinding still
// throws its own error, which the destructor catches.
struct CleanupWithGuard {
  // Points to a flag declared outside the try block, since this object is gone before the test can
  // look at it.
  bool* caught;
  ~CleanupWithGuard() {
    try {
      qxerr::ThrowingStatus status;
      cLevelCall(&status, -52008);
    } catch (const qxerr::Exception& e) {
      *caught = e.code() == -52008;
    }
  }
};

TEST(ThrowingStatus, GuardCreatedDuringUnwindingStillThrows) {
  bool caughtInside = false;
  try {
    CleanupWithGuard cleanup{&caughtInside};
    // One exception is already in flight when the cleanup creates its guard. A guard that merely
    // asked whether any exception was unwinding would stay quiet here and lose its error.
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(caughtInside);
}

}  // namespace
