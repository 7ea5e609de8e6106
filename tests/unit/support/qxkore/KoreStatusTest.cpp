/*
 * Checks the status record that carries an error code and the place it arose, from storing a code
 * to the two ways it leaves. Codes enter through setCode or merge, which share one replacement
 * rule; they leave through qxerr_mergeKoreStatus, as a code with JSON detail, or through
 * ThrowingKoreStatus, as an exception from its destructor. The helpers around the record are
 * covered too: the errno mapping, the array allocation that reports into a record, and the number
 * formatter. Tables of cases drive the parameterized tests, and single tests cover the rest.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <cstring>
#include <string>

#include "support/Exception.h"
#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/koreUtil.h"
#include "support/qxkore/tDeviceInterfaceProxy.h"
#include "support/qxkore/tStatus.h"

// A failed allocation must come back as NULL under AddressSanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

using nQXKORES100::tStatus;

namespace {

// One step of the replacement rule: held is in the record first, offered comes second. stored is
// the expected return value of the second setCode, and after is the code the record must then
// hold.
struct Replacement {
  // 0 stands for a record that has had no code stored.
  int64_t held;
  int64_t offered;
  bool stored;
  int64_t after;
};

// googletest finds this by argument-dependent lookup, so a failure shows the two codes instead of
// the bytes of the struct.
void PrintTo(const Replacement& c, std::ostream* os) { *os << c.held << " then " << c.offered; }

class StatusReplacement : public testing::TestWithParam<Replacement> {};

TEST_P(StatusReplacement, FollowsTheRuleAndKeepsTheSiteOfTheStoredCode) {
  const Replacement& c = GetParam();
  tStatus status;
  // Storing 0 returns false, as the first row of the table shows, so the assertion would fail for
  // an empty start.
  if (c.held != 0) {
    ASSERT_TRUE(status.setCode(c.held, "first", "first.cpp", 11));
  }
  // Both calls name a different component, file and line, so the site left in the record tells
  // which call won.
  EXPECT_EQ(status.setCode(c.offered, "second", "second.cpp", 22), c.stored);
  EXPECT_EQ(status.code, c.after);
  if (c.stored) {
    EXPECT_STREQ(status.component, "second");
    EXPECT_STREQ(status.file, "second.cpp");
    EXPECT_EQ(status.line, 22u);
  } else if (c.held != 0) {
    // A refused code must leave the site alone as well; otherwise the first code would be reported
    // with the place of the second.
    EXPECT_STREQ(status.file, "first.cpp");
    EXPECT_EQ(status.line, 11u);
  } else {
    // Only the row that offers 0 to an empty record gets here.
    EXPECT_STREQ(status.file, "");
    EXPECT_EQ(status.line, 0u);
  }
}

// Negative codes are errors and positive ones warnings. An empty record takes either, a warning
// gives way to an error only, and an error stays: 3 then -52005 ends as -52005, while -52005 then
// 3 returns false and keeps -52005. Cases are named by their index because a test name may not
// contain a minus sign.
INSTANTIATE_TEST_SUITE_P(Cases, StatusReplacement,
                         testing::Values(Replacement{0, 0, false, 0},              // empty stays empty
                                         Replacement{0, 3, true, 3},               // warning into empty
                                         Replacement{0, -52005, true, -52005},     // error into empty
                                         Replacement{3, -52005, true, -52005},     // error replaces warning
                                         Replacement{3, 4, false, 3},              // warning does not
                                         Replacement{3, 0, false, 3},              //
                                         Replacement{-52005, 3, false, -52005},    // error is final
                                         Replacement{-52005, -52006, false, -52005},
                                         Replacement{-52005, 0, false, -52005}),
                         [](const testing::TestParamInfo<Replacement>& info) { return std::to_string(info.index); });

struct FileText {
  size_t length;
  bool shortened;
};

void PrintTo(const FileText& c, std::ostream* os) { *os << c.length << " characters"; }

class StatusFile : public testing::TestWithParam<FileText> {};

TEST_P(StatusFile, LongPathsKeepBothEnds) {
  std::string path;
  // The running alphabet makes a cut at a wrong offset visible, which a path of one repeated
  // letter would hide.
  for (size_t i = 0; i < GetParam().length; ++i) path += static_cast<char>('a' + i % 26);
  tStatus status;
  ASSERT_TRUE(status.setCode(-1, "tamsa", path.c_str(), 1));
  if (GetParam().shortened) {
    // 49 characters from each end and two dots make exactly 100. Of a path of 101 characters the
    // middle three are dropped.
    EXPECT_EQ(std::string(status.file), path.substr(0, 49) + ".." + path.substr(path.size() - 49));
  } else {
    EXPECT_EQ(std::string(status.file), path);
  }
  EXPECT_LE(strlen(status.file), 100u);
}

// 100 and 101 lie on either side of the limit: the first is kept as it is, the second is the
// shortest path that gets cut.
INSTANTIATE_TEST_SUITE_P(Lengths, StatusFile,
                         testing::Values(FileText{0, false}, FileText{100, false}, FileText{101, true},
                                         FileText{131, true}, FileText{5000, true}),
                         [](const testing::TestParamInfo<FileText>& info) {
                           return "length" + std::to_string(info.param.length);
                         });

TEST(StatusRecord, NewRecordIsExtendedAndEmpty) {
  tStatus status;
  // The default record has the extended size. Tests that pass 24 build the basic form, which has
  // no room for a site.
  EXPECT_EQ(status.structSize, 216u);
  EXPECT_EQ(status.code, 0);
  EXPECT_STREQ(status.component, "");
  EXPECT_STREQ(status.file, "");
  EXPECT_EQ(status.line, 0u);
  // A zero ends the extra list, so a zero in the first slot means an empty list.
  EXPECT_EQ(status.extra[0], 0u);
}

TEST(StatusRecord, ComponentIsCutToNineCharacters) {
  tStatus status;
  ASSERT_TRUE(status.setCode(-1, "component-long", "f", 1));
  // The hyphen would be the tenth character, so the cut falls just before it.
  EXPECT_STREQ(status.component, "component");
}

TEST(StatusRecord, BasicFormTakesTheCodeAndKeepsNoSite) {
  tStatus basic(24);
  // The result is true although component, file and line are dropped: it tells whether the code
  // was stored, not the site.
  EXPECT_TRUE(basic.setCode(-52005, "tamsa", "file.cpp", 7));
  EXPECT_EQ(basic.code, -52005);
  EXPECT_STREQ(basic.component, "");
  EXPECT_STREQ(basic.file, "");
  EXPECT_EQ(basic.line, 0u);
}

TEST(StatusRecord, StoringACodeEmptiesTheExtraList) {
  tStatus status;
  // The held code is a warning, so the error below is accepted; a refused code would not reach the
  // step that empties the list.
  status.code = 2;
  status.extra[0] = 9;
  ASSERT_TRUE(status.setCode(-1, "tamsa", "f", 1));
  EXPECT_EQ(status.extra[0], 0u);
}

TEST(StatusMerge, CopiesCodeSiteAndExtraUpToTheFirstZero) {
  tStatus other;
  ASSERT_TRUE(other.setCode(-52006, "tamsa", "other.cpp", 5));
  other.extra[0] = 1;
  other.extra[1] = 2;
  other.extra[2] = 0;
  other.extra[3] = 77;  // beyond the end of the list
  tStatus status;
  // Marks a slot the merge must not touch. Copying ends with the zero in slot 2, so slot 3 keeps
  // this 5 and receives neither the 77 nor a cleared value.
  status.extra[3] = 5;
  EXPECT_TRUE(status.merge(other));
  EXPECT_EQ(status.code, -52006);
  EXPECT_STREQ(status.component, "tamsa");
  EXPECT_STREQ(status.file, "other.cpp");
  EXPECT_EQ(status.line, 5u);
  EXPECT_EQ(status.extra[0], 1u);
  EXPECT_EQ(status.extra[1], 2u);
  EXPECT_EQ(status.extra[2], 0u);
  EXPECT_EQ(status.extra[3], 5u);
}

TEST(StatusMerge, FromABasicRecordTakesOnlyTheCode) {
  tStatus basic(24);
  // Assigned directly, since only the code matters here; the basic form would drop a site anyway.
  basic.code = -52008;
  tStatus status;
  EXPECT_TRUE(status.merge(basic));
  EXPECT_EQ(status.code, -52008);
  EXPECT_STREQ(status.file, "");
  EXPECT_EQ(status.line, 0u);
}

TEST(StatusMerge, RefusedMergeChangesNothing) {
  tStatus other;
  ASSERT_TRUE(other.setCode(-2, "tamsa", "other.cpp", 5));
  other.extra[0] = 4;
  tStatus status;
  ASSERT_TRUE(status.setCode(-1, "tamsa", "mine.cpp", 9));
  // The record already holds an error, so the merge is refused as a whole. Taking over just the
  // file or the extra list would mix details of two failures.
  EXPECT_FALSE(status.merge(other));
  EXPECT_EQ(status.code, -1);
  EXPECT_STREQ(status.file, "mine.cpp");
  EXPECT_EQ(status.extra[0], 0u);
}

struct ErrnoCode {
  int err;
  int32_t code;
};

void PrintTo(const ErrnoCode& c, std::ostream* os) { *os << "errno " << c.err << " gives " << c.code; }

class ErrnoTable : public testing::TestWithParam<ErrnoCode> {};

// Test names cannot hold a minus sign, so -1 becomes "minus1". The negation would overflow for
// INT_MIN, so that value must not be added to the tables.
std::string errnoCaseName(const testing::TestParamInfo<ErrnoCode>& info) {
  return info.param.err < 0 ? "minus" + std::to_string(-info.param.err) : "errno" + std::to_string(info.param.err);
}

TEST_P(ErrnoTable, MapsToTheLayersCode) {
  // The error number is passed as an argument, so the test need not touch the global errno.
  EXPECT_EQ(tamsa::nQXKORE000::statusCodeFromErrno(GetParam().err), GetParam().code)
      << "errno " << GetParam().err;
}

// The error numbers are written out as Linux assigns them; 110, for one, is ETIMEDOUT there and
// differs on some other systems. Several numbers may share a code: 2, 3, 6, 9 and 19 all give
// -52006.
INSTANTIATE_TEST_SUITE_P(
    Listed, ErrnoTable,
    testing::Values(ErrnoCode{1, -52026}, ErrnoCode{2, -52006}, ErrnoCode{3, -52006}, ErrnoCode{4, -52025},
                    ErrnoCode{5, -52024}, ErrnoCode{6, -52006}, ErrnoCode{9, -52006}, ErrnoCode{12, -52000},
                    ErrnoCode{13, -52026}, ErrnoCode{16, -52031}, ErrnoCode{17, -52013}, ErrnoCode{19, -52006},
                    ErrnoCode{22, -52005}, ErrnoCode{23, -52000}, ErrnoCode{24, -52000}, ErrnoCode{25, -52002},
                    ErrnoCode{28, -52012}, ErrnoCode{30, -52026}, ErrnoCode{32, -52024}, ErrnoCode{35, -52015},
                    ErrnoCode{37, -52015}, ErrnoCode{43, -52020}, ErrnoCode{74, -52024}, ErrnoCode{75, -52012},
                    ErrnoCode{95, -52002}, ErrnoCode{98, -52013}, ErrnoCode{103, -52023}, ErrnoCode{104, -52025},
                    ErrnoCode{105, -52019}, ErrnoCode{110, -52007}, ErrnoCode{114, -52011},
                    ErrnoCode{115, -52011}, ErrnoCode{130, -52014}),
    errnoCaseName);

// A failed call is a failure whatever errno says: 0 and every unlisted
// number are an operating-system fault.
INSTANTIATE_TEST_SUITE_P(Unlisted, ErrnoTable,
                         testing::Values(ErrnoCode{0, -52008}, ErrnoCode{7, -52008}, ErrnoCode{61, -52008},
                                         ErrnoCode{131, -52008}, ErrnoCode{132, -52008}, ErrnoCode{-1, -52008},
                                         ErrnoCode{INT_MAX, -52008}),
                         errnoCaseName);

TEST(MergeKoreStatus, ExtendedRecordGivesFileLineComponentInOrder) {
  tStatus source;
  ASSERT_TRUE(source.setCode(-52006, "tamsa", "src/support/qxkore/x.cpp", 7));
  qxerr_Status destination = QXERR_STATUS_INIT;
  EXPECT_TRUE(qxerr_mergeKoreStatus(&source, &destination));
  EXPECT_EQ(destination.code, -52006);
  ASSERT_NE(destination.json, nullptr);
  // The comparison is on the text, not on parsed JSON, so it also fixes the order of the keys and
  // the absence of blanks.
  EXPECT_STREQ(destination.json, R"({"file":"src/support/qxkore/x.cpp","line":7,"component":"tamsa"})");
  // A size of 0 releases the detail text that the merge stored in the destination.
  qxerr_defaultReallocJson(&destination, 0);
}

TEST(MergeKoreStatus, ReplacesAWarningAndItsDetail) {
  qxerr_Status destination = QXERR_STATUS_INIT;
  ASSERT_NE(qxerr_setJson(&destination, R"({"old":1})"), nullptr);
  // Together with the JSON above this makes a warning with its own detail. The error must replace
  // the text as a whole, so the "old" key may not survive next to the new ones.
  destination.code = 5;
  tStatus source;
  ASSERT_TRUE(source.setCode(-52031, "tamsa", "a.cpp", 85));
  EXPECT_TRUE(qxerr_mergeKoreStatus(&source, &destination));
  EXPECT_EQ(destination.code, -52031);
  EXPECT_STREQ(destination.json, R"({"file":"a.cpp","line":85,"component":"tamsa"})");
  qxerr_defaultReallocJson(&destination, 0);
}

TEST(MergeKoreStatus, CasesThatChangeNoDetail) {
  // Nothing to merge.
  tStatus empty;
  // The three merges below share this destination and depend on their order: the second leaves
  // -52005 in it, and that is the error the third one runs into.
  qxerr_Status destination = QXERR_STATUS_INIT;
  EXPECT_TRUE(qxerr_mergeKoreStatus(&empty, &destination));
  EXPECT_EQ(destination.code, 0);
  EXPECT_EQ(destination.json, nullptr);

  // A basic record carries no site.
  tStatus basic(24);
  basic.code = -52005;
  EXPECT_TRUE(qxerr_mergeKoreStatus(&basic, &destination));
  EXPECT_EQ(destination.code, -52005);
  EXPECT_EQ(destination.json, nullptr);

  // An error already held stays with its detail.
  tStatus later;
  ASSERT_TRUE(later.setCode(-52006, "tamsa", "b.cpp", 3));
  // The result is true although the code was not taken over, unlike tStatus::merge, which returns
  // false for a refused code.
  EXPECT_TRUE(qxerr_mergeKoreStatus(&later, &destination));
  EXPECT_EQ(destination.code, -52005);
  EXPECT_EQ(destination.json, nullptr);
}

TEST(MergeKoreStatus, EmptySiteTextsAreLeftOut) {
  tStatus source;
  // Null texts are accepted and the code is stored all the same.
  ASSERT_TRUE(source.setCode(-52000, nullptr, nullptr, 3));
  qxerr_Status destination = QXERR_STATUS_INIT;
  EXPECT_TRUE(qxerr_mergeKoreStatus(&source, &destination));
  EXPECT_EQ(destination.code, -52000);
  // No detail and an empty object are both accepted. What may not appear is the line number 3
  // without a file to go with it.
  EXPECT_TRUE(destination.json == nullptr || std::string(destination.json) == "{}");
  qxerr_defaultReallocJson(&destination, 0);
}

TEST(ThrowingKoreStatus, ThrowsAnErrorWithTheSiteAtScopeEnd) {
  try {
    // The guard has to be declared inside the try block: its destructor throws at the closing
    // brace, where the handler below still applies.
    qxerr::ThrowingKoreStatus status;
    status.setCode(-52005, "tamsa", "site.cpp", 42);
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -52005);
    EXPECT_STREQ(e.what(), R"({"file":"site.cpp","line":42,"component":"tamsa"})");
    return;
  }
  // Reached only when the destructor stayed silent, because the handler returns.
  ADD_FAILURE() << "nothing was thrown";
}

TEST(ThrowingKoreStatus, SuccessAndWarningsThrowNothing) {
  // The inner braces end the guard's life within the checked statement; the throw, if there were
  // one, would happen there.
  EXPECT_NO_THROW({ qxerr::ThrowingKoreStatus status; });
  EXPECT_NO_THROW({
    qxerr::ThrowingKoreStatus status;
    status.setCode(3, "tamsa", "w.cpp", 1);
  });
}

TEST(ThrowingKoreStatus, ThrowsNothingWhileAnotherExceptionUnwinds) {
  try {
    qxerr::ThrowingKoreStatus status;
    status.setCode(-52005, "tamsa", "site.cpp", 1);
    // This exception starts after the guard was built, so the guard is destroyed by its unwinding.
    // A second exception leaving the destructor at that point would end the program through
    // std::terminate.
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
    return;
  }
  ADD_FAILURE();
}

// Cleanup that runs a device-access call while another exception unwinds
// and handles that call's failure itself: the failure must reach it, not
// pass for success.
struct CleanupWithKoreGuard {
  // Points to a variable of the test, because this object is gone by the time the result is
  // checked.
  int64_t* caughtCode;
  // The guard's exception is raised and caught within this destructor. That is allowed during
  // unwinding, as long as nothing escapes from it.
  ~CleanupWithKoreGuard() {
    try {
      qxerr::ThrowingKoreStatus status;
      status.setCode(-52024, "tamsa", "cleanup.cpp", 9);
    } catch (const qxerr::Exception& e) {
      *caughtCode = e.code();
    }
  }
};

// Counterpart of the test before: here the other exception is already in flight when the guard is
// built. A guard that merely asked whether some exception is unwinding would keep quiet, and
// caughtCode would stay 0.
TEST(ThrowingKoreStatus, GuardCreatedDuringUnwindingStillThrows) {
  int64_t caughtCode = 0;
  try {
    CleanupWithKoreGuard cleanup{&caughtCode};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(caughtCode, -52024);
}

TEST(KoreNewArray, AllocatesOrReportsMemoryFull) {
  using tamsa::nQXKORE000::koreNewArray;
  tStatus status;
  char* buffer = koreNewArray(64, &status);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(status.code, 0);
  // The caller owns the array and frees it with the array form of delete.
  delete[] buffer;

  // Too large to be satisfied. The sanitizer option at the top of the file turns this into a null
  // result instead of an abort.
  EXPECT_EQ(koreNewArray(UINT64_MAX / 2, &status), nullptr);
  EXPECT_EQ(status.code, qxkoreerr_memoryFull);
  EXPECT_STREQ(status.component, "tamsa");
  // Only the file name is searched for, since the stored path depends on the build. It survives
  // shortening because the end of a long path is kept.
  EXPECT_NE(std::string(status.file).find("koreUtil.cpp"), std::string::npos);

  // A record holding an error stops the call.
  EXPECT_EQ(koreNewArray(1, &status), nullptr);
}

struct Formatted {
  uint64_t value;
  uint64_t base;
  const char* text;
};

void PrintTo(const Formatted& c, std::ostream* os) { *os << c.value << " in base " << c.base; }

class FormatUnsigned : public testing::TestWithParam<Formatted> {};

TEST_P(FormatUnsigned, WritesPrefixDigitsAndReturnsTheNul) {
  char out[tamsa::nQXKORE000::kFormatUnsignedRoom + 8];
  // The fill ensures that a NUL found in the buffer was written by the call and was not there by
  // chance.
  memset(out, '#', sizeof out);
  char* end = tamsa::nQXKORE000::formatUnsigned(out, GetParam().value, GetParam().base);
  EXPECT_STREQ(out, GetParam().text);
  // The result points at the NUL itself, so a caller can go on writing there.
  EXPECT_EQ(end, out + strlen(GetParam().text));
  EXPECT_EQ(*end, '\0');
}

// Base 16 gets "0x", base 10 nothing, and bases 2, 8 and 36 their own number and "#", so 35 in
// base 36 is "36#Z". Bases 1 and 37 lie just outside the accepted range and give an empty text.
// The longest result is base 2 with all bits set: 2 + 64 characters and the NUL, 67 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatUnsigned,
    testing::Values(Formatted{255, 16, "0xFF"}, Formatted{8, 8, "8#10"}, Formatted{42, 10, "42"},
                    Formatted{0, 10, "0"}, Formatted{0, 16, "0x0"}, Formatted{35, 36, "36#Z"},
                    Formatted{UINT64_MAX, 10, "18446744073709551615"},
                    Formatted{UINT64_MAX, 2, "2#1111111111111111111111111111111111111111111111111111111111111111"},
                    Formatted{7, 1, ""}, Formatted{7, 37, ""}),
    [](const testing::TestParamInfo<Formatted>& info) {
      // The index keeps names apart where a base occurs more than once.
      return "base" + std::to_string(info.param.base) + "_" + std::to_string(info.index);
    });

}  // namespace
