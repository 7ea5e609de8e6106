// Every exported function that reads a text, given NULL for each of its
// texts in turn, on each kind of session: the print-only session, "system",
// a 220T ("Router") and a 410 ("Dev1"), in one simulated machine. No NULL
// is a library fault (tamsaerr_internalSoftware): a NULL terminal names no
// terminal, and a NULL active item is the empty one. The rows come from the
// operation list, so that a function added there is swept too; the other
// texts of a row hold valid names.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "E2eSupport.h"
#include "HostRuntime.h"
#include "api/SessionOperations.h"
#include "tamsa.h"
#include "tidex/SimClient.h"

namespace {

// What a row's text at the swept position holds.
enum class Swept { null, empty, given };

// The valid text of a parameter that is not swept, by its name.
const char* givenText(const char* name) {
    static const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"srcTerminal", "PFI0"}, {"destTerminal", "PXI_Trig1"}, {"syncClock", ""},
        {"terminal", "PFI1"},    {"terminalName", "PFI0"},      {"activeItem", "GPS_1"},
        {"value", "GPS_1"},
    };
    for (const auto& t : texts) {
        if (std::strcmp(t.name, name) == 0) {
            return t.text;
        }
    }
    return "x";
}

// Room for every output of a call: the largest is a 256-byte text.
struct Outputs {
    alignas(8) unsigned char bytes[1024] = {};
};

struct Arguments {
    int swept;
    Swept mode;
    ViAttr attribute;
    Outputs* outputs;
    GwTextHandle* handle;
};

template <typename T>
T textArgument(int index, const char* name, const Arguments& a) {
    if (index != a.swept) {
        return givenText(name);
    }
    return a.mode == Swept::null ? nullptr : a.mode == Swept::empty ? "" : givenText(name);
}

#define SWEEP_ARG_TEXT(i, name, type) textArgument<type>(i, #name, a)
#define SWEEP_ARG_PASSWORD(i, name, type) textArgument<type>(i, #name, a)
#define SWEEP_ARG_OUT(i, name, type) reinterpret_cast<type>(a.outputs->bytes)
#define SWEEP_ARG_DATA(i, name, type) reinterpret_cast<type>(a.outputs->bytes)
#define SWEEP_ARG_HANDLE(i, name, type) a.handle
// An attribute id is the row's; every other value is 0.
#define SWEEP_ARG_VALUE(i, name, type) sweepValue<type>(#name, a)
#define SWEEP_ARG_(i, data, name, kind, type) , SWEEP_ARG_##kind(i, name, type)

constexpr bool isAttribute(std::string_view name) { return name == "attribute"; }

template <typename T>
T sweepValue(std::string_view name, const Arguments& a) {
    return isAttribute(name) ? static_cast<T>(a.attribute) : T{};
}

// The positions and names of a row's texts.
#define SWEEP_TEXT_TEXT(i, name) {i, #name},
#define SWEEP_TEXT_PASSWORD(i, name) {i, #name},
#define SWEEP_TEXT_OUT(i, name)
#define SWEEP_TEXT_DATA(i, name)
#define SWEEP_TEXT_HANDLE(i, name)
#define SWEEP_TEXT_VALUE(i, name)
#define SWEEP_TEXT_RESULT(i, name)
#define SWEEP_TEXT_(i, data, name, kind, type) SWEEP_TEXT_##kind(i, name)

struct Text {
    int index;
    const char* name;
};

struct Row {
    const char* function;
    std::vector<Text> texts;
    bool attribute;  // takes an attribute id
    std::function<ViStatus(ViSession, const Arguments&)> call;
};

#define SWEEP_IS_ATTR_(i, data, name, kind, type) || isAttribute(#name)
#define SWEEP_ROW_(exportName, params)                                                               \
    Row{"tamsa_" #exportName,                                                                         \
        {TAMSA_FOR_PARAMS(SWEEP_TEXT_, ~, params)},                                                    \
        false TAMSA_FOR_PARAMS(SWEEP_IS_ATTR_, ~, params),                                             \
        [](ViSession vi, [[maybe_unused]] const Arguments& a) {                                        \
            return tamsa_##exportName(vi TAMSA_FOR_PARAMS(SWEEP_ARG_, ~, params));                     \
        }},
#define SWEEP_FORM_DISPATCH(exportName, params) SWEEP_ROW_(exportName, params)
#define SWEEP_FORM_STUB(exportName, params) SWEEP_ROW_(exportName, params)
// The host-text-handle functions take the operation's parameters too.
#define SWEEP_FORM_INTERNAL(exportName, params) SWEEP_ROW_(exportName, params)
// Of the text dispatchers only tamsa_GetAttributeViString reads a text: below.
#define SWEEP_FORM_TEXT(exportName, params)

std::vector<Row> rows() {
    std::vector<Row> all = {
#define TAMSA_OPERATION(name, exportName, form, fallback, params) SWEEP_FORM_##form(exportName, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION
        Row{"tamsa_GetAttributeViString", {{0, "terminalName"}}, true,
            [](ViSession vi, const Arguments& a) {
                return tamsa_GetAttributeViString(vi, textArgument<ViConstString>(0, "activeItem", a), a.attribute,
                                                  256, reinterpret_cast<ViChar*>(a.outputs->bytes));
            }},
        // No session has ViSession-valued attributes; they read nothing.
        Row{"tamsa_GetAttributeViSession", {{0, "activeItem"}}, false,
            [](ViSession vi, const Arguments& a) {
                return tamsa_GetAttributeViSession(vi, textArgument<ViConstString>(0, "activeItem", a), a.attribute,
                                                   reinterpret_cast<ViSession*>(a.outputs->bytes));
            }},
        Row{"tamsa_SetAttributeViSession", {{0, "activeItem"}}, false,
            [](ViSession vi, const Arguments& a) {
                return tamsa_SetAttributeViSession(vi, textArgument<ViConstString>(0, "activeItem", a), a.attribute,
                                                   0);
            }},
    };
    std::erase_if(all, [](const Row& r) { return r.texts.empty(); });
    return all;
}

// Attribute ids of every group and type, those that take no item among
// them, and one that no session serves.
const ViAttr kAttributes[] = {
    TAMSA_ATTR_SELECTED_TR,        TAMSA_ATTR_SELECTED_TR_TYPE,      TAMSA_ATTR_SELECTED_TR_OFFSET,
    TAMSA_ATTR_SELECTED_TR_OFFSET_NANOS, TAMSA_ATTR_TR_ENABLED,      TAMSA_ATTR_TR_PRIORITY,
    TAMSA_ATTR_TR_TYPE,            TAMSA_ATTR_UTC_OFFSET,            TAMSA_ATTR_UTC_OFFSET_VALID,
    TAMSA_ATTR_1588_MEAN_PATH_DELAY, TAMSA_ATTR_CORRECTION_NANOS,    TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE,
    TAMSA_ATTR_AVAILABLE_TIMESTAMPS, TAMSA_ATTR_TIMESTAMP_RESOLUTION, TAMSA_ATTR_SERIAL_NUMBER,
    TAMSA_ATTR_PPS_TERMINAL,       TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, 1,
};

// The 410's functions that name a terminal of the board.
const std::set<std::string> k410TerminalFunctions = {
    "tamsa_ConnectTrigTerminals",   "tamsa_DisconnectTrigTerminals", "tamsa_ConnectClkTerminals",
    "tamsa_DisconnectClkTerminals", "tamsa_SetTimeReferencePPS",     "tamsa_SetTimeReferenceIRIG",
    "tamsa_EnableIRIGTimestamping", "tamsa_DisableIRIGTimestamping", "tamsa_ReadLastIRIGTimestamp",
};

// The service of this machine: the board's time references under its
// alias, and those of "system".
const char* const kService = R"({"devices":{
  "Dev1":{"timeReferences":[
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":false,"priority":0}},
    {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false,"priority":2}},
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}},
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4}}]},
  "system":{"timeReferences":[
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}},
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4}}]}}})";

class NullTexts : public testing::Test {
protected:
    void SetUp() override {
        hostruntime::reset();
        ASSERT_TRUE(client.ok());
        client.reset();
        ASSERT_EQ(client.loadScenario(kService), 0);
        handle = hostruntime::makeHandle("GPS_1", 5);
    }
    void TearDown() override { hostruntime::freeHandle(handle); }

    ViStatus call(const Row& row, ViSession vi, int swept, Swept mode, ViAttr attribute) {
        Outputs outputs;
        return row.call(vi, Arguments{swept, mode, attribute, &outputs, &handle});
    }

    // Each row with NULL at each text position, and each attribute id for
    // the attribute functions: `check` judges the status.
    void sweep(ViSession vi, const std::function<void(const Row&, const Text&, ViAttr, ViStatus)>& check) {
        size_t swept = 0;
        for (const Row& row : rows()) {
            for (const Text& text : row.texts) {
                const std::vector<ViAttr> ids =
                    row.attribute ? std::vector<ViAttr>(std::begin(kAttributes), std::end(kAttributes))
                                  : std::vector<ViAttr>{0};
                for (const ViAttr id : ids) {
                    SCOPED_TRACE(testing::Message() << row.function << " with " << text.name << " NULL, attribute "
                                                    << id);
                    const ViStatus status = call(row, vi, text.index, Swept::null, id);
                    EXPECT_NE(status, tamsaerr_internalSoftware);
                    check(row, text, id, status);
                    ++swept;
                }
            }
        }
        EXPECT_GT(swept, 0u);
    }

    static ViSession open(const char* resourceName) {
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init(resourceName, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << resourceName;
        return vi;
    }

    tidextest::SimClient client;
    GwTextHandle handle = nullptr;
};

// NULL is printed like any other text, and the call succeeds as with one.
TEST_F(NullTexts, PrintOnlySession) {
    StderrCapture capture;
    const ViSession vi = open("SyncTestInternal___");
    sweep(vi, [&](const Row& row, const Text& text, ViAttr id, ViStatus status) {
        EXPECT_EQ(status, call(row, vi, text.index, Swept::given, id));
    });
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// A NULL active item is the empty one: writing the selected reference,
// which has no item, to the instance "" finds none.
TEST_F(NullTexts, TimeReferenceSession) {
    const std::set<std::pair<std::string, ViAttr>> writesOfTheSelected = {
        {"tamsa_SetAttributeViString", TAMSA_ATTR_SELECTED_TR},
        {"tamsa_SetAttributeViString", TAMSA_ATTR_SELECTED_TR_TYPE},
        {"tamsa_SetAttributeGwTextHandle", TAMSA_ATTR_SELECTED_TR},
        {"tamsa_SetAttributeViReal64", TAMSA_ATTR_SELECTED_TR_OFFSET},
        {"tamsa_SetAttributeViReal64", TAMSA_ATTR_SELECTED_TR_OFFSET_NANOS},
    };
    const ViSession vi = open("system");
    sweep(vi, [&](const Row& row, const Text& text, ViAttr id, ViStatus status) {
        if (std::strcmp(text.name, "activeItem") != 0 && std::strcmp(text.name, "terminalName") != 0) {
            return;
        }
        EXPECT_EQ(status, call(row, vi, text.index, Swept::empty, id));
        if (writesOfTheSelected.count({row.function, id}) != 0) {
            EXPECT_EQ(status, tamsaerr_trInstanceNotFound);
        }
    });
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST_F(NullTexts, RouterSession) {
    const ViSession vi = open("Router");
    sweep(vi, [](const Row&, const Text&, ViAttr, ViStatus) {});
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// A NULL terminal is no terminal of the board.
TEST_F(NullTexts, TimingCardSession) {
    const ViSession vi = open("Dev1");
    sweep(vi, [](const Row& row, const Text& text, ViAttr, ViStatus status) {
        if (k410TerminalFunctions.count(row.function) != 0 && std::strcmp(text.name, "syncClock") != 0) {
            EXPECT_EQ(status, tamsaerr_terminalInvalid);
        }
    });
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

// The texts of the life-cycle functions, which need no session.
TEST_F(NullTexts, LifeCycleFunctions) {
    ViSession vi = 7;
    EXPECT_EQ(tamsa_init(nullptr, VI_FALSE, VI_FALSE, &vi), tamsaerr_invParameter);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(tamsa_initAdvanced(nullptr, VI_FALSE, nullptr, VI_FALSE, &vi), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_GWInit(nullptr, VI_FALSE, VI_FALSE, &vi), tamsaerr_invParameter);
    EXPECT_EQ(tamsa_GWInitAdvanced(nullptr, VI_FALSE, nullptr, VI_FALSE, &vi), tamsaerr_invParameter);
    // The options are not read.
    StderrCapture capture;
    ASSERT_EQ(tamsa_initAdvanced("SyncTestInternal___", VI_FALSE, nullptr, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    ASSERT_EQ(tamsa_GWInitAdvanced("SyncTestInternal___", VI_FALSE, nullptr, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_GWClose(vi), VI_SUCCESS);
}

}  // namespace
