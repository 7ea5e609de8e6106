// The client-library binding and the local manager against the stand-in.
#include "tidex/dynlib/TdmClientLibrary.h"

#include <gtest/gtest.h>

#include <cstring>

#include <tamsa.h>

#include "tidex/DynlibApi.h"
#include "tidex/Manager.h"
#include "tidex/SimClient.h"
#include "unit/tidex/TidexTestHelpers.h"

namespace {

using qxtidex::dynlib::loadTdmClientLibrary;
using tidextest::raisedBy;

// Read as int32_t this is 1073365092, a positive number, since the top bit is clear. The tests
// below inject it as a status that must not raise, in contrast to the negative codes.
constexpr int32_t kWarning = 0x3FFA4064;

// The tests share one loaded client library and the simulator's state, so each starts by resetting
// that state. The managers are left to the tests, which check how many handles are opened and
// finalized.
class TdmClientLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library has to be loaded before api is built, because api is given a pointer to the
        // interface that the library object holds.
        library = loadTdmClientLibrary();
        api = std::make_unique<qxtidex::DynlibApi>(&library->interface());
        ASSERT_TRUE(sim.ok());
        // Tests compare finalizeCount() and liveHandles() with absolute numbers, so nothing may be
        // carried over from an earlier test.
        sim.reset();
        // countCalls() and callLog() depend on logging: with it off, the log stays empty.
        sim.setLogging(true);
    }

    // Members are destroyed in reverse order, so api goes before the library whose interface it
    // points to. Keep library declared first.
    std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> library;
    std::unique_ptr<qxtidex::DynlibApi> api;
    tidextest::SimClient sim;
};

TEST_F(TdmClientLibraryTest, LoadsOnceAndResolvesEveryFunction) {
    // Comparing the raw pointers shows that a second load hands out the same object, not an equal
    // copy.
    EXPECT_EQ(loadTdmClientLibrary().get(), library.get());
    const qxtidex::dynlib::Library& binding = library->interface();
// The list macro calls this once per function. Only the name is used: it is pasted into the has_
// accessor and printed when a check fails, so the failing function can be identified.
#define QXTDMAPI_PRESENT(name, result, parameters, arguments) EXPECT_TRUE(binding.has_##name()) << #name;
    QXTDMAPI_FUNCTIONS(QXTDMAPI_PRESENT)
#undef QXTDMAPI_PRESENT
    EXPECT_STREQ(qxtidex::dynlib::functionNames[0], "qxtdmapi_getApiVersion");
    // The name table has 19 entries, at indices 0 to 18, and then a null that marks its end.
    // Adding a function to the list means changing these indices too.
    EXPECT_STREQ(qxtidex::dynlib::functionNames[18], "qxtdmapi_adjustTime");
    EXPECT_EQ(qxtidex::dynlib::functionNames[19], nullptr);
}

TEST_F(TdmClientLibraryTest, TwoManagersShareTheLibraryWithTheirOwnHandles) {
    auto first = std::make_unique<qxtidex::Manager>(api.get(), "system");
    // Both managers open the same device, yet each gets a handle of its own: two initialize calls
    // and two live handles.
    auto second = std::make_unique<qxtidex::Manager>(api.get(), "system");
    EXPECT_EQ(sim.liveHandles(), 2);
    EXPECT_EQ(sim.countCalls("qxtdmapi_initialize(\"system\")"), 2);

    // Destroying one manager must finalize its own handle only. The query through the second one
    // proves that its handle still works.
    first.reset();
    EXPECT_EQ(sim.finalizeCount(), 1);
    EXPECT_EQ(sim.liveHandles(), 1);
    std::string json;
    second->getTdmAttrJson("epochOffsetInNsec", json);
    EXPECT_EQ(json, R"({"epochOffsetInNsec":"1700000000123456789"})");
    second.reset();
    EXPECT_EQ(sim.finalizeCount(), 2);

    // The holder keeps the library after every manager is gone.
    api.reset();
    // This comes after api.reset() because api was built on a pointer into the library object.
    library.reset();
    EXPECT_TRUE(tidextest::clientLibraryLoaded());
}

TEST_F(TdmClientLibraryTest, InitializeFailureLeavesNothingToFinalize) {
    // The constructor throws, so the manager's destructor never runs and no handle may be counted
    // as finalized.
    tidextest::Raised raised = raisedBy([&] { qxtidex::Manager manager(api.get(), "no-such-device"); });
    EXPECT_EQ(raised.code, -52006);
    EXPECT_EQ(raised.text({"qxtdm_debug", "msg"}), "no such device: no-such-device");
    EXPECT_EQ(sim.finalizeCount(), 0);

    // The device name is valid this time, so the failure comes from the injected status alone. Its
    // detail must arrive unchanged as the exception's text.
    sim.injectStatus("qxtdmapi_initialize", -5, R"({"why":"refused"})");
    raised = raisedBy([&] { qxtidex::Manager manager(api.get(), "system"); });
    EXPECT_EQ(raised.code, -5);
    EXPECT_EQ(raised.what, R"({"why":"refused"})");
    EXPECT_EQ(sim.finalizeCount(), 0);
    EXPECT_EQ(sim.liveHandles(), 0);
}

TEST_F(TdmClientLibraryTest, SelectionQueries) {
    qxtidex::Manager manager(api.get(), "system");
    std::string trId = "unchanged";
    int64_t offset = 0;
    EXPECT_TRUE(manager.getSelectedTrId(trId));
    EXPECT_EQ(trId, "IEEE 1588-2008_1");
    EXPECT_TRUE(manager.getSelectedTrOffsetNanos(offset));
    EXPECT_EQ(offset, 250);

    // The scenario is replaced while the manager stays open. With no time references left, the
    // queries answer false instead of raising, and the id passed in keeps its old value.
    ASSERT_EQ(sim.loadScenario(R"({"devices":{"system":{"timeReferences":[]}}})"), 0);
    trId = "unchanged";
    EXPECT_FALSE(manager.getSelectedTrId(trId));
    EXPECT_EQ(trId, "unchanged");
    EXPECT_FALSE(manager.getSelectedTrOffsetNanos(offset));
}

TEST_F(TdmClientLibraryTest, ErrorsRaiseTheLibrarysDetailAndLeaveOutputsAlone) {
    qxtidex::Manager manager(api.get(), "system");
    // Wrapping each getter in one signature lets the loop apply the same checks to all five. The
    // bool returned by getSelectedTrId is dropped here.
    struct {
        const char* function;
        std::function<void(std::string&)> call;
    } getters[] = {
        {"qxtdmapi_getTdmAttrJson", [&](std::string& out) { manager.getTdmAttrJson("epochOffsetInNsec", out); }},
        {"qxtdmapi_getTdmMetadataJson", [&](std::string& out) { manager.getTdmMetadataJson(out); }},
        {"qxtdmapi_getTrAttrJson", [&](std::string& out) { manager.getTrAttrJson("GPS_1", "type", out); }},
        {"qxtdmapi_getTrMetadataJson", [&](std::string& out) { manager.getTrMetadataJson("GPS_1", out); }},
        {"qxtdmapi_getSelectedTrId", [&](std::string& out) { manager.getSelectedTrId(out); }},
    };
    for (const auto& getter : getters) {
        SCOPED_TRACE(getter.function);
        // With a detail and without one; the stand-in leaves a text behind,
        // which the caller must release.
        for (const char* detail : {R"({"qxtdm_debug":{"msg":"down"}})", static_cast<const char*>(nullptr)}) {
            // The value is too large for int32_t, so the cast turns it into -1074100991. The same
            // cast is needed in the comparison below.
            sim.injectStatus(getter.function, static_cast<int32_t>(0xBFFA8501u), detail);
            std::string out = "unchanged";
            tidextest::Raised raised = raisedBy([&] { getter.call(out); });
            EXPECT_EQ(raised.code, static_cast<int32_t>(0xBFFA8501u));
            // Without a detail the exception still carries the code, and its text is empty.
            EXPECT_EQ(raised.what, detail ? detail : "");
            EXPECT_EQ(out, "unchanged");
        }
        // A warning is no failure: the text is delivered.
        sim.injectStatus(getter.function, kWarning, R"({"note":1})");
        // Starting from an empty string means that any content afterwards must have come from the
        // getter.
        std::string out;
        EXPECT_FALSE(raisedBy([&] { getter.call(out); }).raised);
        EXPECT_FALSE(out.empty());
    }
}

TEST_F(TdmClientLibraryTest, SuccessWithoutATextIsAnInternalFailure) {
    qxtidex::Manager manager(api.get(), "system");
    // The func column is the manager's method name, without the library's prefix, as the raised
    // error must report it.
    struct {
        const char* function;
        const char* func;
        std::function<void(std::string&)> call;
    } getters[] = {
        {"qxtdmapi_getTdmAttrJson", "getTdmAttrJson", [&](std::string& out) { manager.getTdmAttrJson("x", out); }},
        {"qxtdmapi_getTdmMetadataJson", "getTdmMetadataJson", [&](std::string& out) { manager.getTdmMetadataJson(out); }},
        {"qxtdmapi_getTrAttrJson", "getTrAttrJson", [&](std::string& out) { manager.getTrAttrJson("a", "b", out); }},
        {"qxtdmapi_getTrMetadataJson", "getTrMetadataJson", [&](std::string& out) { manager.getTrMetadataJson("a", out); }},
        {"qxtdmapi_getSelectedTrId", "getSelectedTrId", [&](std::string& out) { manager.getSelectedTrId(out); }},
    };
    for (const auto& getter : getters) {
        // The call reports success but hands back a null text. The manager has to turn that into
        // an error rather than pass an empty result to its caller.
        sim.injectNullText(getter.function);
        std::string out = "unchanged";
        tidextest::Raised raised = raisedBy([&] { getter.call(out); });
        EXPECT_EQ(raised.code, tamsaerr_internalSoftware) << getter.function;
        EXPECT_EQ(raised.text({"tamsa_debug", "func"}), getter.func);
        EXPECT_EQ(out, "unchanged");
    }
    // Injecting for no call, as for a status, injects nothing.
    sim.injectNullText("qxtdmapi_getTdmAttrJson", 2);
    // The zero replaces the two null texts still pending from the line above. Otherwise the query
    // below would raise.
    sim.injectNullText("qxtdmapi_getTdmAttrJson", 0);
    std::string json;
    manager.getTdmAttrJson("epochOffsetInNsec", json);
    EXPECT_EQ(json, R"({"epochOffsetInNsec":"1700000000123456789"})");
}

TEST_F(TdmClientLibraryTest, ServiceOperationsReachTheLibrary) {
    qxtidex::Manager manager(api.get(), "system");
    manager.persistConfig();
    manager.restartService();
    manager.bringDownService();
    manager.bringUpService();
    manager.setTrAttr("GPS_1", "isEnabled", "1");
    manager.updateTrFromConfig("GPS_1");
    // The result is an ordinary return value, not a status: -7 comes back to the caller and raises
    // nothing.
    sim.setAdjustTimeResult("system", -7);
    // The first argument is the largest uint64_t. Finding it in full in the log below shows that
    // it was neither narrowed nor made signed on the way.
    EXPECT_EQ(manager.adjustTime(18446744073709551615u, 5), -7);
    EXPECT_EQ(manager.getApiVersion(), 1);
    // The log is read before any failure is injected, so the calls found in it are those made
    // above.
    std::string log = sim.callLog();
    for (const char* call : {"qxtdmapi_persistConfig(", "qxtdmapi_restartService(", "qxtdmapi_bringDownService(",
                             "qxtdmapi_bringUpService(", "qxtdmapi_setTrAttr(", "qxtdmapi_updateTrFromConfig(",
                             "qxtdmapi_adjustTime(", "qxtdmapi_getApiVersion("})
        EXPECT_NE(log.find(call), std::string::npos) << call;
    EXPECT_NE(log.find(", 18446744073709551615, 5)"), std::string::npos);

    // A status without a detail must still raise, with its code intact.
    sim.injectStatus("qxtdmapi_persistConfig", -3, nullptr);
    EXPECT_EQ(raisedBy([&] { manager.persistConfig(); }).code, -3);
    sim.injectStatus("qxtdmapi_adjustTime", kWarning, nullptr);
    // Despite the warning status, the result set earlier is returned.
    EXPECT_EQ(manager.adjustTime(1, 2), -7);
}

// Off, as a long run has it, the stand-in keeps neither the calls nor the
// adjustments, and still answers them.
TEST_F(TdmClientLibraryTest, CallsAndAdjustmentsAreKeptOnlyWhileTheLogIsOn) {
    // SetUp turned logging on, so it has to be turned off before the manager makes its first call.
    sim.setLogging(false);
    qxtidex::Manager manager(api.get(), "system");
    sim.setAdjustTimeResult("system", 3);
    EXPECT_EQ(manager.adjustTime(11, 12), 3);
    std::string json;
    manager.getTdmAttrJson("epochOffsetInNsec", json);
    EXPECT_EQ(json, R"({"epochOffsetInNsec":"1700000000123456789"})");
    EXPECT_EQ(sim.callLog(), "");
    EXPECT_NE(sim.state().find(R"("adjustments":[])"), std::string::npos) << sim.state();

    sim.setLogging(true);
    EXPECT_EQ(manager.adjustTime(13, 14), 3);
    EXPECT_EQ(sim.countCalls("qxtdmapi_adjustTime("), 1);
    // Only the pair 13 and 14 appears. The earlier pair, 11 and 12, was dropped for good and is
    // not added once logging is back on.
    EXPECT_NE(sim.state().find(R"("adjustments":[["13","14"]])"), std::string::npos) << sim.state();
}

// Neither this test nor the next uses the fixture, as they call the free functions directly.
TEST(TdmClientSymbolsTest, AStatusHoldingAnErrorResolvesNothing) {
    void* entries[qxtidex::dynlib::kFunctionCount] = {};
    qxerr_Status status = QXERR_STATUS_INIT;
    // The status already holds an error on entry. The loader must keep that code and leave the
    // table alone.
    qxerr_setCode(&status, -9);
    qxtidex::dynlib::loadTdmClientSymbols(RTLD_DEFAULT, entries, &status, "", "");
    EXPECT_EQ(status.code, -9);
    // The table was zeroed when declared, so a null in every slot means nothing was written.
    for (void* entry : entries)
        EXPECT_EQ(entry, nullptr);
    status.reallocJson(&status, 0);
}

TEST(TdmClientSymbolsTest, SymbolNamesAreCutTo255Characters) {
    // Room for 255 characters and the terminating null.
    char buffer[256];
    qxtidex::dynlib::formatSymbolName(buffer, "pre_", "qxtdmapi_adjustTime", "_post");
    EXPECT_STREQ(buffer, "pre_qxtdmapi_adjustTime_post");
    // The prefix and the name make 301 characters, well over the limit. A strlen of 255 shows both
    // the cut and that the terminator is still in place.
    const std::string longPrefix(300, 'p');
    qxtidex::dynlib::formatSymbolName(buffer, longPrefix.c_str(), "x", "");
    EXPECT_EQ(std::strlen(buffer), 255u);
}

} // namespace
