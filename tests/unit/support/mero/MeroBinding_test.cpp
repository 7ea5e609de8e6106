// The route-library binding against the stand-in "libqxmeroapi.so.1".
#include <gtest/gtest.h>
#include <stdarg.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MeroStandIn.h"
#include "unit/support/StatusJson.h"
#include "support/mero/loadMeroLib.h"
#include "support/qxsdbg.h"

namespace {

using qxmeroapi::dynlib::MeroLib;
using qxmeroapi::dynlib::MeroLibInterface;
using statusjson::OwnedStatus;

// The entry points are listed in a .def file that is included under a local QXMEROAPI_ENTRY macro,
// so the macro body runs once for each row. The library must be absent at the start, so that its
// presence afterwards is the work of loadMeroLib.
TEST(MeroBindingTest, EveryEntryPointIsPresentAfterLoading) {
  ASSERT_FALSE(meroStandIn::isLoaded());
  auto library = qxmeroapi::dynlib::loadMeroLib();
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(meroStandIn::isLoaded());
  const MeroLibInterface& lib = library->interface();

  // Missing names are collected so that the count below still covers the whole table. The message
  // with absent.front() is evaluated only when the expectation fails, and then the list has an
  // element.
  std::vector<std::string> absent;
  size_t tested = 0;
#define QXMEROAPI_ENTRY(name, result, params, args) \
  ++tested;                                         \
  if (!lib.has_##name()) absent.push_back(#name);
#include "support/mero/MeroEntryPoints.def"
  // Without this count an empty or shortened table would pass, since nothing tested means nothing
  // absent.
  EXPECT_EQ(tested, 57u);
  EXPECT_TRUE(absent.empty()) << absent.front();
}

// A MeroLib built without loading has to answer false to each has_ query. The sum over the table
// is compared with zero, so a single entry that wrongly claims to be present fails the test.
TEST(MeroBindingTest, UnresolvedBindingReportsEveryEntryPointAbsent) {
  const MeroLib lib;
  size_t present = 0;
#define QXMEROAPI_ENTRY(name, result, params, args) present += lib.has_##name() ? 1 : 0;
#include "support/mero/MeroEntryPoints.def"
  EXPECT_EQ(present, 0u);
}

// Each forwarder reaches its own entry point with its arguments unchanged:
// the stand-in logs every call with its arguments in order. Pointers the
// stand-in never handed out appear as their address.
TEST(MeroBindingTest, ForwardersPassTheirArgumentsUnchanged) {
  auto library = qxmeroapi::dynlib::loadMeroLib();
  MeroLibInterface& lib = library->interface();
  meroStandIn::reset();

  // The session needs 33 bits: narrowed to 32 it would be logged as 591751049. The route id has
  // its top bit set, so a signed conversion would log it as -2147483641.
  const qxmeroapi_Session s = 0x123456789ull;  // 4886718345
  const qxmeroapi_RouteId r = 0x80000007u;     // 2147483655
  const char* a = "/DevA/PFI0";
  const char* b = "/DevB/PXI_Trig1";
  // Made-up addresses, all different, so that a forwarder passing the wrong pointer shows in the
  // log. They refer to no object and must not be dereferenced.
  auto* attrs = reinterpret_cast<qxmeroapi_RouteAttributes>(0x1234);
  auto* constraints = reinterpret_cast<qxmeroapi_RouteConstraints>(0x1238);
  auto* modifiers = reinterpret_cast<qxmeroapi_RouteModifiers>(0x123c);
  auto* devices = reinterpret_cast<qxmeroapi_DeviceContainer>(0x2000);
  auto* device = reinterpret_cast<qxmeroapi_DeviceIterator>(0x2008);
  auto* terminals = reinterpret_cast<qxmeroapi_TerminalContainer>(0x3000);
  auto* terminal = reinterpret_cast<qxmeroapi_TerminalIterator>(0x3008);
  // Targets for the output parameters. Their addresses are not known beforehand, so the expected
  // lines say "out" in their place.
  size_t count = 0;
  char* text = nullptr;
  bool flag = false;

  using Call = std::function<void(qxerr_Status*)>;
  const std::vector<std::pair<std::string, Call>> cases = {
      {"createSession()", [&](qxerr_Status* st) { lib.createSession(st); }},
      {"createRemoteSession(\"hostA\")", [&](qxerr_Status* st) { lib.createRemoteSession("hostA", st); }},
      {"createImmediateSession()", [&](qxerr_Status* st) { lib.createImmediateSession(st); }},
      {"destroySession(4886718345)", [&](qxerr_Status*) { lib.destroySession(s); }},
      {"calculateRoute(4886718345, \"/DevA/PFI0\", \"/DevB/PXI_Trig1\", 0x1234)",
       [&](qxerr_Status* st) { lib.calculateRoute(s, a, b, attrs, st); }},
      {"reserveRoute(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.reserveRoute(s, r, st); }},
      {"programRoute(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.programRoute(s, r, st); }},
      {"unprogramRoute(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.unprogramRoute(s, r, st); }},
      {"unreserveRoute(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.unreserveRoute(s, r, st); }},
      {"destroyRoute(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.destroyRoute(s, r, st); }},
      {"destroyImmediateRoute(4886718345, \"/DevA/PFI0\", \"/DevB/PXI_Trig1\")",
       [&](qxerr_Status* st) { lib.destroyImmediateRoute(s, a, b, st); }},
      {"destroyAllImmediateRoutes(4886718345)", [&](qxerr_Status* st) { lib.destroyAllImmediateRoutes(s, st); }},
      {"destroyImmediateRoutesOnDevice(4886718345, \"DevA\")",
       [&](qxerr_Status* st) { lib.destroyImmediateRoutesOnDevice(s, "DevA", st); }},
      {"destroyImmediateRoutesFromSource(4886718345, \"/DevA/PFI0\")",
       [&](qxerr_Status* st) { lib.destroyImmediateRoutesFromSource(s, a, st); }},
      {"destroyImmediateRoutesToDest(4886718345, \"/DevB/PXI_Trig1\")",
       [&](qxerr_Status* st) { lib.destroyImmediateRoutesToDest(s, b, st); }},
      {"showRoute(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.showRoute(s, r, st); }},
      {"getRouteInfo(4886718345, 2147483655)", [&](qxerr_Status* st) { lib.getRouteInfo(s, r, st); }},
      {"DeviceContainer_begin(0x2000)", [&](qxerr_Status*) { lib.DeviceContainer_begin(devices); }},
      {"DeviceIterator_next(0x2008)", [&](qxerr_Status*) { lib.DeviceIterator_next(device); }},
      {"DeviceIterator_getTerminalContainer(0x2008)",
       [&](qxerr_Status* st) { lib.DeviceIterator_getTerminalContainer(device, st); }},
      {"DeviceIterator_getDeviceName(0x2008)", [&](qxerr_Status* st) { lib.DeviceIterator_getDeviceName(device, st); }},
      {"DeviceIterator_isEnd(0x2008)", [&](qxerr_Status* st) { lib.DeviceIterator_isEnd(device, st); }},
      {"DeviceContainer_destroy(0x2000)", [&](qxerr_Status*) { lib.DeviceContainer_destroy(devices); }},
      {"getSystemChangeNumber(4886718345)", [&](qxerr_Status* st) { lib.getSystemChangeNumber(s, st); }},
      {"hasTerminalInformationChanged(4886718345, 4000000000)",
       [&](qxerr_Status* st) { lib.hasTerminalInformationChanged(s, 4000000000u, st); }},
      {"getRoutableDevices(4886718345)", [&](qxerr_Status* st) { lib.getRoutableDevices(s, st); }},
      {"getTerminalNamesAndAttributesForDevice(4886718345, \"DevA\", out)",
       [&](qxerr_Status* st) { lib.getTerminalNamesAndAttributesForDevice(s, "DevA", &count, st); }},
      {"destroyStringArray(0x4000)", [&](qxerr_Status*) { lib.destroyStringArray(reinterpret_cast<char**>(0x4000)); }},
      {"destroyString(0x4010)", [&](qxerr_Status*) { lib.destroyString(reinterpret_cast<char*>(0x4010)); }},
      {"resetTerminal(4886718345, \"/DevA/PFI0\", 0x1234)",
       [&](qxerr_Status* st) { lib.resetTerminal(s, a, attrs, st); }},
      {"calculateResetTerminal(4886718345, \"/DevB/PXI_Trig1\", NULL)",
       [&](qxerr_Status* st) { lib.calculateResetTerminal(s, b, nullptr, st); }},
      {"validateTerminalURI(4886718345, \"/DevA/PFI0\")", [&](qxerr_Status* st) { lib.validateTerminalURI(s, a, st); }},
      {"areTerminalURIsEqual(4886718345, \"/DevA/PFI0\", \"/DevB/PXI_Trig1\")",
       [&](qxerr_Status* st) { lib.areTerminalURIsEqual(s, a, b, st); }},
      {"TerminalContainer_begin(0x3000)", [&](qxerr_Status*) { lib.TerminalContainer_begin(terminals); }},
      {"TerminalIterator_next(0x3008)", [&](qxerr_Status*) { lib.TerminalIterator_next(terminal); }},
      {"TerminalIterator_isEnd(0x3008)", [&](qxerr_Status* st) { lib.TerminalIterator_isEnd(terminal, st); }},
      {"TerminalContainer_destroy(0x3000)", [&](qxerr_Status*) { lib.TerminalContainer_destroy(terminals); }},
      {"TerminalIterator_getStringAttribute(0x3008, \"name\", out)",
       [&](qxerr_Status* st) { lib.TerminalIterator_getStringAttribute(terminal, "name", &text, st); }},
      {"TerminalIterator_getBoolAttribute(0x3008, \"inUse\", out)",
       [&](qxerr_Status* st) { lib.TerminalIterator_getBoolAttribute(terminal, "inUse", &flag, st); }},
      {"RouteAttributes_new()", [&](qxerr_Status* st) { lib.RouteAttributes_destroy(lib.RouteAttributes_new(st)); }},
      {"RouteAttributes_destroy(0x1234)", [&](qxerr_Status*) { lib.RouteAttributes_destroy(attrs); }},
      {"RouteAttributes_getConstraints(0x1234)", [&](qxerr_Status*) { lib.RouteAttributes_getConstraints(attrs); }},
      {"RouteAttributes_getSourceConstraints(0x1234)",
       [&](qxerr_Status*) { lib.RouteAttributes_getSourceConstraints(attrs); }},
      {"RouteAttributes_getDestinationConstraints(0x1234)",
       [&](qxerr_Status*) { lib.RouteAttributes_getDestinationConstraints(attrs); }},
      {"RouteAttributes_setLifetime(0x1234, 4294967295)",
       [&](qxerr_Status* st) { lib.RouteAttributes_setLifetime(attrs, 4294967295u, st); }},
      {"RouteAttributes_setCalculationTargetState(0x1234, 3)",
       [&](qxerr_Status* st) { lib.RouteAttributes_setCalculationTargetState(attrs, 3, st); }},
      {"RouteAttributes_setForceMultiDeviceRoute(0x1234, true)",
       [&](qxerr_Status* st) { lib.RouteAttributes_setForceMultiDeviceRoute(attrs, true, st); }},
      {"RouteAttributes_setOwnerName(0x1234, \"owner\")",
       [&](qxerr_Status* st) { lib.RouteAttributes_setOwnerName(attrs, "owner", st); }},
      {"RouteConstraints_setBoolConstraint(0x1238, \"inversionNeeded\", true)",
       [&](qxerr_Status* st) { lib.RouteConstraints_setBoolConstraint(constraints, "inversionNeeded", true, st); }},
      {"RouteConstraints_setStringConstraint(0x1238, \"via\", \"PXI_Trig2\")",
       [&](qxerr_Status* st) { lib.RouteConstraints_setStringConstraint(constraints, "via", "PXI_Trig2", st); }},
      {"RouteAttributes_getOptionalModifiers(0x1234)",
       [&](qxerr_Status*) { lib.RouteAttributes_getOptionalModifiers(attrs); }},
      {"RouteAttributes_getRequiredModifiers(0x1234)",
       [&](qxerr_Status*) { lib.RouteAttributes_getRequiredModifiers(attrs); }},
      {"RouteAttributes_getDestinationRequiredModifiers(0x1234)",
       [&](qxerr_Status*) { lib.RouteAttributes_getDestinationRequiredModifiers(attrs); }},
      {"RouteModifiers_setBoolModifier(0x123c, \"Invert\", false)",
       [&](qxerr_Status* st) { lib.RouteModifiers_setBoolModifier(modifiers, "Invert", false, st); }},
      {"RouteModifiers_setStringModifier(0x123c, \"EdgePreference\", \"PreferClock\")",
       [&](qxerr_Status* st) { lib.RouteModifiers_setStringModifier(modifiers, "EdgePreference", "PreferClock", st); }},
      {"initiateDeviceReset(4886718345, \"DevA\")", [&](qxerr_Status* st) { lib.initiateDeviceReset(s, "DevA", st); }},
      {"completeDeviceReset(4886718345, \"DevB\")", [&](qxerr_Status* st) { lib.completeDeviceReset(s, "DevB", st); }},
  };
  // An entry point added to the binding without a row here stops the test before the loop. The
  // equal sizes also keep symbolName(k) within the table.
  ASSERT_EQ(cases.size(), MeroLib::kEntryPointCount);

  for (size_t k = 0; k < cases.size(); ++k) {
    // The table follows the binding's order, so each row names its slot.
    const std::string symbol = MeroLib::symbolName(k);
    // Both sides are cut to the bare name: row 4 gives "calculateRoute" before its parenthesis,
    // and "qxmeroapi_calculateRoute" gives the same after its 10-character prefix. A row in the
    // wrong place fails here even if its call is forwarded correctly.
    EXPECT_EQ(cases[k].first.substr(0, cases[k].first.find('(')), symbol.substr(std::strlen("qxmeroapi_")));
    // Empties the log so that its front belongs to this row.
    meroStandIn::clearCalls();
    // A new status for each row keeps an error reported for one made-up handle out of the next
    // call.
    OwnedStatus status;
    cases[k].second(status.get());
    const auto logged = meroStandIn::calls();
    ASSERT_FALSE(logged.empty()) << cases[k].first;
    // The first logged call is compared, not the whole log, because the RouteAttributes_new row
    // logs its destroy as well.
    EXPECT_EQ(logged.front(), cases[k].first);
  }
}

TEST(MeroBindingTest, ResultsComeBackFromTheLibraryUnchanged) {
  auto library = qxmeroapi::dynlib::loadMeroLib();
  MeroLibInterface& lib = library->interface();
  meroStandIn::reset();

  OwnedStatus status;
  const qxmeroapi_Session session = lib.createSession(status.get());
  EXPECT_GT(session, 0xFFFFFFFFull) << "the stand-in's handles need all 64 bits";
  EXPECT_EQ(meroStandIn::sessionState(session), 1);
  const qxmeroapi_RouteId route = lib.calculateRoute(session, "/Dev1/PFI0", "/Dev1/PXI_Trig0", nullptr, status.get());
  EXPECT_EQ(meroStandIn::routeState(session, route), 1);
  // The route was calculated but not reserved, so programming has to fail. The code must arrive
  // twice, as the return value here and in the status below.
  EXPECT_EQ(lib.programRoute(session, route, status.get()), -89140) << "a route is reserved before it is programmed";
  EXPECT_EQ(status.status.code, -89140);
}

// Every symbol is named to the loader exactly as the table holds it: the
// format hook sees "%s%s%s" with an empty prefix and suffix.
struct FormatRecord {
  // Parallel lists: index k in each of them, and in sizes, belongs to the same call of the hook.
  std::vector<std::string> formats, prefixes, names, suffixes;
  std::vector<size_t> sizes;
};
// The hook is a plain function without a context argument, so it finds its record here. This must
// point to a live record for as long as the hook is installed.
FormatRecord* formatRecord = nullptr;

int recordingFormat(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  // Reading arguments uses up a va_list, so the record reads a copy and args goes on to the
  // default formatter unread.
  va_copy(copy, args);
  formatRecord->formats.emplace_back(format);
  formatRecord->sizes.push_back(size);
  // The three reads follow the argument order prefix, name, suffix. They rest on the caller
  // passing three C strings, as "%s%s%s" requires; va_arg has no way to check this.
  formatRecord->prefixes.emplace_back(va_arg(copy, const char*));
  formatRecord->names.emplace_back(va_arg(copy, const char*));
  formatRecord->suffixes.emplace_back(va_arg(copy, const char*));
  va_end(copy);
  // The real formatting still takes place, so the loader receives proper names and the load
  // succeeds while it is being recorded.
  return qxsdbg_defaultFormat(buffer, size, format, args);
}

TEST(MeroBindingTest, SymbolNamesReachTheLoaderAsTheTableHoldsThem) {
  FormatRecord record;
  formatRecord = &record;
  const auto saved = qxsdbg_settings.format;
  qxsdbg_settings.format = recordingFormat;
  auto library = qxmeroapi::dynlib::loadMeroLib();
  // The hook is put back before the first assertion, because ASSERT_EQ can leave the test early.
  // The hook would then stay installed with a pointer to a record that is gone.
  qxsdbg_settings.format = saved;

  // One format call for each entry point. The assertion also guards the fixed index 4 below.
  ASSERT_EQ(record.names.size(), 57u);
  EXPECT_EQ(record.names.front(), "qxmeroapi_createSession");
  // Index 4 counts from zero: three session creations and destroySession come before it.
  EXPECT_EQ(record.names[4], "qxmeroapi_calculateRoute");
  EXPECT_EQ(record.names.back(), "qxmeroapi_completeDeviceReset");
  for (size_t k = 0; k < record.names.size(); ++k) {
    EXPECT_EQ(record.formats[k], "%s%s%s");
    EXPECT_EQ(record.sizes[k], 256u);
    EXPECT_EQ(record.prefixes[k], "");
    EXPECT_EQ(record.suffixes[k], "");
  }
  // The last slot was resolved through the recording hook, which shows that the hook did not
  // disturb the binding.
  EXPECT_TRUE(library->interface().has_completeDeviceReset());
}

TEST(MeroBindingTest, DestroyingTheOwnerClosesTheLibrary) {
  auto library = qxmeroapi::dynlib::loadMeroLib();
  ASSERT_TRUE(meroStandIn::isLoaded());
  // The owner keeps the library open. Destroying it has to unload the library, not merely drop the
  // table of functions.
  library.reset();
  EXPECT_FALSE(meroStandIn::isLoaded());
}

TEST(MeroBindingTest, EachLoadIsItsOwnBinding) {
  auto first = qxmeroapi::dynlib::loadMeroLib();
  auto second = qxmeroapi::dynlib::loadMeroLib();
  EXPECT_NE(&first->interface(), &second->interface());
  // The dynamic loader counts how often a library was opened, so closing the first binding leaves
  // the second one's functions in place. The library goes when the second reset brings the count
  // to zero.
  first.reset();
  EXPECT_TRUE(meroStandIn::isLoaded()) << "the second session's binding still holds the library";
  EXPECT_TRUE(second->interface().has_createSession());
  second.reset();
  EXPECT_FALSE(meroStandIn::isLoaded());
}

// formatSymbolName joins prefix, name and suffix, ends them with a NUL and writes no more than the
// smaller of size and 256 bytes.
TEST(FormatSymbolNameTest, JoinsThreeTextsWithTheFixedFormatAndCutsAt255) {
  // Longer than the limit on purpose: of the 300 characters 255 remain, with one byte for the NUL.
  const std::string longName(300, 'x');
  struct Case {
    const char* format;
    size_t size;
    const char* prefix;
    const char* name;
    const char* suffix;
    std::string expected;
  };
  const Case cases[] = {
      {"%s%s%s", 256, "", "qxmeroapi_createSession", "", "qxmeroapi_createSession"},
      {"%s%s%s", 256, "pre_", "name", "_post", "pre_name_post"},
      {"%s", 256, "a", "b", "c", "abc"},  // the caller's format is not used
      {"%s%s%s", 256, "", longName.c_str(), "", std::string(255, 'x')},
      {"%s%s%s", 4096, "", longName.c_str(), "", std::string(255, 'x')},  // never more than 256 bytes
  };
  for (const Case& c : cases) {
    char buffer[4096];
    // The filler makes a missing NUL visible, as the text read back would then run on into '#'
    // characters.
    std::memset(buffer, '#', sizeof buffer);
    qxmeroapi::dynlib::formatSymbolName(buffer, c.size, c.format, c.prefix, c.name, c.suffix);
    EXPECT_EQ(std::string(buffer), c.expected);
  }
}

TEST(FormatSymbolNameTest, StaysInsideASmallerBuffer) {
  // Sixteen bytes are offered to the function and eight guard bytes follow. The name is cut to 15
  // characters and a NUL, which gives "qxmeroapi_creat", and the guard must still hold '#'
  // afterwards.
  char buffer[16 + 8];
  std::memset(buffer, '#', sizeof buffer);
  qxmeroapi::dynlib::formatSymbolName(buffer, 16, "%s%s%s", "", "qxmeroapi_createSession", "");
  EXPECT_EQ(std::string(buffer), "qxmeroapi_creat");
  EXPECT_EQ(std::string(buffer + 16, 8), std::string(8, '#'));
}

}  // namespace
