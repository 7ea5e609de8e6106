// What the notes of the public header say a caller may pass, held against
// the library: the values they list, each taken by the sessions they name,
// names of the same kind they do not list refused with the status they
// give, and the limits and letter cases they state. Each kind of session
// runs in the simulated machine of its own tests.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "PublicHeader.h"
#include "e2e/config/ConfigE2e.h"
#include "e2e/remote/RemoteSupport.h"
#include "tamsa.h"
#include "tidex/SimClient.h"

namespace {

using publicheader::Note;

// The header is read once, on the first call, and each later call returns the same object, so
// references into it stay valid for the whole run. Whether the reading worked is not checked here;
// the ModuleNotes fixture asserts on read before its cases look at the lists.
const publicheader::Header& header()
{
    static const publicheader::Header h = publicheader::readHeader(TAMSA_PUBLIC_HEADER);
    return h;
}

// The note above the name; a failure where there is none.
Note note(const std::string& name)
{
    // A missing note is recorded as a failure that does not stop the case, and the caller gets an
    // empty Note. Callers therefore assert that a list is not empty before they loop over it or
    // take its front.
    const auto found = header().notes.find(name);
    if (found == header().notes.end()) {
        ADD_FAILURE() << "no note above " << name;
        return {};
    }
    return found->second;
}

std::string lowerCase(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for a negative char, which a
    // byte above 127 can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The name after the highest of its numbered family ("PFI2" gives "PFI3");
// empty for a name without a number.
std::string successor(const std::string& name)
{
    // The first group is lazy, so the second takes all the digits at the end: "PXI_Trig19" splits
    // into "PXI_Trig" and "19" and gives "PXI_Trig20". A greedy first group would leave only the
    // "9" and give "PXI_Trig110".
    static const std::regex numbered(R"(^(.*?)([0-9]+)$)");
    std::smatch m;
    if (!std::regex_match(name, m, numbered)) {
        return "";
    }
    // The number is rebuilt from its value, so leading zeros are lost: "PFI00" gives "PFI1". A
    // number too large for an int makes stoi throw.
    return std::string(m[1]) + std::to_string(std::stoi(m[2]) + 1);
}

// The names one past each numbered family of the lists, which no list holds.
std::set<std::string> pastTheFamilies(const std::vector<std::vector<std::string>>& lists)
{
    // All lists are merged before any successor is tested, so a name that just one list holds is
    // not taken for one past the family. With PFI0 and PFI1 in one list and PFI0 to PFI2 in
    // another, the result is PFI3 alone. A gap in the numbering would give the first missing name
    // as well.
    std::set<std::string> all, past;
    for (const auto& list : lists) {
        all.insert(list.begin(), list.end());
    }
    for (const std::string& name : all) {
        const std::string next = successor(name);
        if (!next.empty() && all.count(next) == 0) {
            past.insert(next);
        }
    }
    return past;
}

// Keeps the order of the lists and any duplicates, unlike the sets used elsewhere, so a name held
// by two lists is tried twice.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> lists)
{
    std::vector<std::string> all;
    for (const auto& list : lists) {
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

// A terminal named with the device in front. Built from a reference, not
// from a temporary: GCC 12 warns of an overlapping copy in a "/" + temporary
// at -O3.
std::string onDevice(const std::string& device, const std::string& terminal)
{
    return "/" + device + "/" + terminal;
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    // The comparison is exact in letter case, so names must be given as the header spells them.
    return std::find(list.begin(), list.end(), name) != list.end();
}

// ---------------------------------------------------------------- modules

// Words of the paragraphs whose lists the cases read.
constexpr char kTerminals[] = "terminals";
constexpr char kSources[] = "sources";
constexpr char kRouteSyncClocks[] = "sync clock of a trigger route";

// The 410 and the 410H have terminal lists of their own but share the sync-clock lists, hence a
// kind and a family: the 410H runs with kind "410H" and family "410".
struct ModuleKind {
    const char* kind;   // the label of its terminal list
    const char* family; // the label of its sync-clock lists: "410" or "220T"
    // The name the fixture opens the session with, and the device part of the qualified terminal
    // names built by onDevice.
    const char* alias;
};

// The service the 410's time references come from.
const char* const kService = R"({"devices":{"Dev1":{"attributes":{"isHostTimeSynchronized":true},
  "timeReferences":[{"name":"GPS_1","attributes":{"type":"GPS","isEnabled":false,"priority":3}}]}}})";

// Every terminal name the header lists, of every module.
std::set<std::string> everyTerminal()
{
    std::set<std::string> names;
    // One note carries lists of several sorts, the route sync clocks among them, so the words of
    // the paragraph above a list decide whether it counts. The label is ignored here, which brings
    // the terminals of all modules into one set without duplicates.
    for (const publicheader::ValueList& list : note("tamsa_ConnectTrigTerminals").lists) {
        if (list.paragraph.find(kTerminals) != std::string::npos) {
            names.insert(list.values.begin(), list.values.end());
        }
    }
    return names;
}

// Each case gets a simulator client, a freshly loaded service and an open session of its own. The
// helpers route and stamp undo what they set up, so a loop can try many terminals on the one
// session without one attempt blocking the next.
class ModuleNotes : public testing::TestWithParam<ModuleKind> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the case's body from running, so an unreadable header is
        // reported once here and not as a row of missing notes.
        ASSERT_TRUE(header().read) << TAMSA_PUBLIC_HEADER;
        ASSERT_TRUE(client.ok());
        ASSERT_EQ(client.loadScenario(kService), 0);
        ASSERT_EQ(tamsa_init(GetParam().alias, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    }
    // TearDown also runs after SetUp has failed, when vi may still be 0, so the status of the
    // close is not checked.
    void TearDown() override { tamsa_close(vi); }

    // The conversion to std::string makes this a comparison of text; two plain char pointers would
    // be compared by address.
    bool is220T() const { return std::string(GetParam().family) == "220T"; }

    // Returns the status of the connect alone. A route that was made is taken down at once, and a
    // failure to do so is reported here, so callers judge only whether the route was accepted. The
    // default sync clock is the empty name.
    ViStatus route(const std::string& source, const std::string& destination, const char* syncClock = "")
    {
        const ViStatus status = tamsa_ConnectTrigTerminals(vi, source.c_str(), destination.c_str(), syncClock, 0, 0);
        if (status == VI_SUCCESS) {
            EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, source.c_str(), destination.c_str()), VI_SUCCESS)
                << source << " to " << destination;
        }
        return status;
    }

    // A 410 terminal is the board's when its time stamping can be had.
    ViStatus stamp(const std::string& terminal)
    {
        const ViStatus status = tamsa_EnableTimeStampTrigger(vi, terminal.c_str(), 1);
        if (status == VI_SUCCESS) {
            EXPECT_EQ(tamsa_DisableTimeStampTrigger(vi, terminal.c_str()), VI_SUCCESS) << terminal;
        }
        return status;
    }

    tidextest::SimClient client;
    ViSession vi = 0;
};

TEST_P(ModuleNotes, TheAliasIsTakenWithoutRegardToCase)
{
    // The fixture's own session on the same module is still open, so this also needs the library
    // to allow a second session beside it. For "Dev1" the names tried are "dev1" and "DEV1".
    for (const std::string& alias : {lowerCase(GetParam().alias), upperCase(GetParam().alias)}) {
        ViSession other = 0;
        EXPECT_EQ(tamsa_init(alias.c_str(), VI_FALSE, VI_FALSE, &other), VI_SUCCESS) << alias;
        EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
    }
}

// The two families are probed by different means: a 410 terminal by enabling time stamping on it,
// after which the case returns, and a 220T terminal by the status that a route from or to it gets.
TEST_P(ModuleNotes, TheTerminalsAreThoseListed)
{
    const Note terminals = note("tamsa_ConnectTrigTerminals");
    if (!is220T()) {
        const std::vector<std::string> own = terminals.values(kTerminals, GetParam().kind);
        ASSERT_FALSE(own.empty()) << "no terminals listed for the " << GetParam().kind;
        for (const std::string& terminal : own) {
            EXPECT_EQ(stamp(terminal), VI_SUCCESS) << terminal;
            EXPECT_EQ(stamp(lowerCase(terminal)), VI_SUCCESS) << lowerCase(terminal);
        }
        // Those of the other model and one past each family are not the board's.
        std::set<std::string> others =
            pastTheFamilies({terminals.values(kTerminals, "410"), terminals.values(kTerminals, "410H")});
        // Only names missing from the model's own list are added, so a terminal that both models
        // have is not expected to fail. The lists of both models also went into pastTheFamilies
        // together, which keeps a terminal of the larger model from counting as one past the
        // family.
        for (const char* model : {"410", "410H"}) {
            for (const std::string& terminal : terminals.values(kTerminals, model)) {
                if (!contains(own, terminal)) {
                    others.insert(terminal);
                }
            }
        }
        // Any failure will do here; the case does not hold the library to a particular status for
        // a foreign terminal.
        for (const std::string& terminal : others) {
            EXPECT_NE(stamp(terminal), VI_SUCCESS) << terminal;
        }
        // The device part byte for byte, the terminal part in any case.
        const std::string alias = GetParam().alias;
        EXPECT_EQ(stamp(onDevice(alias, lowerCase(own.front()))), VI_SUCCESS);
        EXPECT_NE(stamp(onDevice(lowerCase(alias), own.front())), VI_SUCCESS);
        return;
    }

    const std::vector<std::string> both = terminals.values(kTerminals, "both ends");
    const std::vector<std::string> sources = terminals.values(kTerminals, "source");
    const std::vector<std::string> destinations = terminals.values(kTerminals, "destination");
    // The front and back of these lists are taken below, which is undefined on an empty vector, so
    // the case has to stop here if one is missing.
    ASSERT_FALSE(both.empty() || sources.empty() || destinations.empty()) << terminals.text;
    EXPECT_THAT(terminals.text, testing::HasSubstr("tamsaerr_srcTerminalInvalid"));
    EXPECT_THAT(terminals.text, testing::HasSubstr("tamsaerr_destTerminalInvalid"));
    // A route between two terminals that each end may be, from and to one
    // that it may not be.
    const std::string anyDestination = destinations.front();
    // Taken from the back so that the front is left as the substitute when this same source is
    // tried as a destination further down.
    const std::string anySource = sources.back();
    for (const std::string& source : joined({both, sources})) {
        // A pair of listed terminals may still be refused for another reason, so the check is only
        // that the source is not what the library objects to. The loop over destinations does the
        // same for the other end.
        EXPECT_NE(route(source, anyDestination), tamsaerr_srcTerminalInvalid) << source;
        EXPECT_NE(route(lowerCase(source), anyDestination), tamsaerr_srcTerminalInvalid) << lowerCase(source);
    }
    for (const std::string& destination : joined({both, destinations})) {
        EXPECT_NE(route(anySource, destination), tamsaerr_destTerminalInvalid) << destination;
    }
    for (const std::string& destination : destinations) {
        // The other end is picked to differ from the terminal under test, so that the refusal is
        // not due to a route from a terminal to itself. With destinations A and B, A is tried
        // towards B, and B towards A. This needs at least two entries in the list.
        EXPECT_EQ(route(destination, anyDestination == destination ? destinations.back() : anyDestination),
                  tamsaerr_srcTerminalInvalid)
            << destination;
    }
    for (const std::string& source : sources) {
        // The mirror of the loop above: anySource is the last of the list, so when its own turn
        // comes the first one takes its place as the source.
        EXPECT_EQ(route(anySource == source ? sources.front() : anySource, source), tamsaerr_destTerminalInvalid)
            << source;
    }
    // The three lists are merged first, since one family may be spread over them: a name found
    // only among the destinations must not be taken for one past the sources.
    for (const std::string& name : pastTheFamilies({both, sources, destinations})) {
        EXPECT_EQ(route(name, anyDestination), tamsaerr_srcTerminalInvalid) << name;
        EXPECT_EQ(route(anySource, name), tamsaerr_destTerminalInvalid) << name;
    }
    // The device part in any case.
    EXPECT_EQ(route(onDevice(upperCase(GetParam().alias), both.front()), anyDestination), VI_SUCCESS);
}

TEST_P(ModuleNotes, TheSyncClockSourcesAreThoseListed)
{
    const Note sources = note("TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE");
    const std::string family = GetParam().family;
    const std::vector<std::string> own = sources.values(kSources, family);
    ASSERT_FALSE(own.empty()) << "no sync-clock sources listed for the " << family;
    // The families refuse an unknown source with different statuses, and the note is checked for
    // naming the one that applies to this module.
    const ViStatus refusal = is220T() ? tamsaerr_srcTerminalInvalid : tamsaerr_invParameter;
    EXPECT_THAT(sources.text, testing::HasSubstr(is220T() ? "tamsaerr_srcTerminalInvalid" : "tamsaerr_invParameter"));
    const auto set = [&](ViAttr which, const std::string& source) {
        return tamsa_SetAttributeViString(vi, "", which, source.c_str());
    };
    // The buffer starts out empty, so a failed read gives an empty string, which then also fails
    // the comparison with the expected source.
    const auto get = [&](ViAttr which) {
        ViChar text[256] = "";
        EXPECT_EQ(tamsa_GetAttributeViString(vi, "", which, sizeof text, text), VI_SUCCESS);
        return std::string(text);
    };

    if (is220T()) {
        // "DDS" only while the generated clock runs, at most at 200 MHz.
        EXPECT_THAT(sources.text, testing::HasSubstr("tamsaerr_ddsSyncClkComboInvalid"));
        // One value for a stopped clock and one above the 200 MHz limit. Setting 250 MHz has to
        // succeed in itself; it is the choice of DDS as the sync clock that is refused afterwards.
        for (const double hertz : {0.0, 250e6}) {
            ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, hertz), VI_SUCCESS);
            EXPECT_EQ(set(TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, "DDS"), tamsaerr_ddsSyncClkComboInvalid) << hertz;
        }
        // Leaves the clock running at 10 MHz for the rest of the case. Without it the loop below
        // would fail if the module's own list holds "DDS".
        ASSERT_EQ(tamsa_SetAttributeViReal64(vi, "", TAMSA_ATTR_CLOCK_GENERATION_FREQUENCY, 10e6), VI_SUCCESS);
    }
    for (const std::string& source : own) {
        EXPECT_EQ(set(TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, source), VI_SUCCESS) << source;
        EXPECT_EQ(get(TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE), source);
        // The front attribute is given the listed spelling and the rear one the lower-case form,
        // and both must read back as listed. So the library returns its own spelling of the name
        // and not the text it was given.
        EXPECT_EQ(set(TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE, lowerCase(source)), VI_SUCCESS) << lowerCase(source);
        EXPECT_EQ(get(TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE), source);
    }
    // Any other name of a module, or a terminal, is none.
    std::set<std::string> others = everyTerminal();
    others.insert("");
    for (const char* module : {"410", "220T"}) {
        const std::vector<std::string> listed = sources.values(kSources, module);
        others.insert(listed.begin(), listed.end());
    }
    // Erased after all the lists have been merged, because a name can stand in several of them.
    // What remains is every name gathered here that is not a source of this module, with the empty
    // name among them.
    for (const std::string& source : own) {
        others.erase(source);
    }
    for (const std::string& source : others) {
        EXPECT_EQ(set(TAMSA_ATTR_FRONT_SYNC_CLOCK_SOURCE, source), refusal) << '"' << source << '"';
        EXPECT_EQ(set(TAMSA_ATTR_REAR_SYNC_CLOCK_SOURCE, source), refusal) << '"' << source << '"';
    }
}

TEST_P(ModuleNotes, TheRouteSyncClocksAreThoseListed)
{
    const Note clocks = note("tamsa_ConnectTrigTerminals");
    const std::string family = GetParam().family;
    const std::vector<std::string> own = clocks.values(kRouteSyncClocks, family);
    // Asking for one known name also guards against an empty list, with which the loop over the
    // listed clocks would try nothing but the empty name.
    ASSERT_TRUE(contains(own, "SyncClkAsync")) << "no sync clocks listed for the " << family;
    EXPECT_THAT(clocks.text, testing::HasSubstr("tamsaerr_syncClkInvalid"));
    // A null sync clock is accepted as well as an empty one, which the loop below tries first.
    EXPECT_EQ(tamsa_ConnectTrigTerminals(vi, "PFI0", "PXI_Trig0", VI_NULL, 0, 0), VI_SUCCESS);
    EXPECT_EQ(tamsa_DisconnectTrigTerminals(vi, "PFI0", "PXI_Trig0"), VI_SUCCESS);
    for (const std::string& clock : joined({{""}, own})) {
        EXPECT_EQ(route("PFI0", "PXI_Trig0", clock.c_str()), VI_SUCCESS) << '"' << clock << '"';
        EXPECT_EQ(route("PFI0", "PXI_Trig0", lowerCase(clock).c_str()), VI_SUCCESS) << lowerCase(clock);
    }
    // Any other name of a module, or a terminal, is none.
    std::set<std::string> others =
        pastTheFamilies({clocks.values(kRouteSyncClocks, "410"), clocks.values(kRouteSyncClocks, "220T")});
    for (const char* module : {"410", "220T"}) {
        const std::vector<std::string> listed = clocks.values(kRouteSyncClocks, module);
        others.insert(listed.begin(), listed.end());
    }
    const std::set<std::string> terminals = everyTerminal();
    others.insert(terminals.begin(), terminals.end());
    // The empty name is not added to this set, unlike in the sync-clock source case, since a route
    // takes it. Here too the module's own clocks are removed last, after the terminals have been
    // merged in.
    for (const std::string& clock : own) {
        others.erase(clock);
    }
    for (const std::string& clock : others) {
        EXPECT_EQ(route("PFI0", "PXI_Trig0", clock.c_str()), tamsaerr_syncClkInvalid) << clock;
    }
    if (is220T()) {
        // No synchronised route from a clock of the module's own.
        for (const char* source : {"ClkIn", "DDS", "SyncClkDivided1"}) {
            // The same route is made with the asynchronous clock right after, which shows that the
            // refusal comes from the pairing of source and sync clock and not from either
            // terminal.
            EXPECT_EQ(route(source, "PXI_Trig0", "SyncClkFullSpeed"), tamsaerr_invParameter) << source;
            EXPECT_EQ(route(source, "PXI_Trig0", "SyncClkAsync"), VI_SUCCESS) << source;
        }
    }
}

// The board's five instances, which the IRIG-B and PPS functions work on.
const char* const kServiceWithEveryReference = R"({"devices":{"Dev1":{"attributes":{"isHostTimeSynchronized":true},
  "timeReferences":[{"name":"GPS_1","attributes":{"type":"GPS","isEnabled":false,"priority":3}},
    {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false,"priority":2,"irigMode":"DC",
      "meroReservationStatus":0,"signal":"usable"}},
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":false,"priority":0}},
    {"name":"IEEE 802.1AS-2011_1","attributes":{"type":"IEEE 802.1AS-2011","isEnabled":false,"priority":1}},
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4,"ppsTerminal":"",
      "useManualTime":false,"initialTimeSeconds":0,"initialTimeNanoseconds":0,
      "initialTimeFractionalNanoseconds":0,"terminalAvailable":true}}]}}})";

// Names of terminals that are not the board's PFI0: those of both models
// and one past each family, in both cases, and PFI0 of another device or
// spelt otherwise.
std::vector<std::string> notPfi0(const Note& terminals, const std::string& alias)
{
    const std::vector<std::string> models[] = {terminals.values(kTerminals, "410"),
                                               terminals.values(kTerminals, "410H")};
    std::set<std::string> names = pastTheFamilies({models[0], models[1]});
    for (const auto& model : models) {
        names.insert(model.begin(), model.end());
    }
    // These hold whatever the header lists: "PFI00" must not be read as the number 0, and a device
    // part in the wrong case must not match. The last entry relies on an alias with a capital
    // letter, as "Dev1" gives "/dev1/PFI0"; an alias all in lower case would yield the real PFI0.
    names.insert({"PFI7", "PXI_Star20", "PFI00", "/Dev2/PFI0", onDevice(lowerCase(alias), "PFI0")});
    std::vector<std::string> all;
    for (const std::string& name : names) {
        // Only the bare name is dropped, in whatever case. The qualified names pass the filter
        // because the whole string is compared, not its terminal part.
        if (lowerCase(name) != "pfi0") {
            all.push_back(name);
            all.push_back(lowerCase(name));
        }
    }
    return all;
}

TEST_P(ModuleNotes, TheIrigBTimeStampsTakeTheOtherTerminalsAsNoted)
{
    const Note irig = note("tamsa_EnableIRIGTimestamping");
    for (const char* named : {"PFI0", "tamsa_DisableIRIGTimestamping", "tamsa_ReadLastIRIGTimestamp",
                              "tamsaerr_invParameter", "tamsaerr_rsrcReserved", "returns 0 and changes nothing",
                              "tamsa_SetTimeReferenceIRIG", "tamsaerr_terminalInvalid"}) {
        EXPECT_THAT(irig.text, testing::HasSubstr(named));
    }
    // Replaces the fixture's service, which has only GPS, while the session stays open, because
    // the calls below need an IRIG-B instance.
    ASSERT_EQ(client.loadScenario(kServiceWithEveryReference), 0);
    const std::string alias = GetParam().alias;
    const std::vector<std::string> pfi0 = {"PFI0", "pfi0", onDevice(alias, "PFI0"), onDevice(alias, "pfi0")};
    const std::vector<std::string> others = notPfi0(note("tamsa_ConnectTrigTerminals"), alias);
    // Only the status matters to the callers, so the times read are dropped.
    const auto readLast = [&](const std::string& terminal) {
        ViUInt32 seconds = 0, nanoseconds = 0, irigSeconds = 0, irigNanoseconds = 0;
        ViUInt16 fraction = 0, irigFraction = 0;
        return tamsa_ReadLastIRIGTimestamp(vi, terminal.c_str(), &seconds, &nanoseconds, &fraction, &irigSeconds,
                                           &irigNanoseconds, &irigFraction);
    };
    const auto irigEnabled = [&] {
        ViBoolean enabled = VI_FALSE;
        EXPECT_EQ(tamsa_GetAttributeViBoolean(vi, "IRIG-B_1", TAMSA_ATTR_TR_ENABLED, &enabled), VI_SUCCESS);
        return enabled;
    };

    // Each spelling goes through a full enable, read and disable, so the next one starts without
    // time stamping and its read cannot succeed on what the previous one left.
    for (const std::string& terminal : pfi0) {
        EXPECT_EQ(tamsa_EnableIRIGTimestamping(vi, 0, terminal.c_str()), VI_SUCCESS) << terminal;
        EXPECT_EQ(readLast(terminal), VI_SUCCESS) << terminal;
        EXPECT_EQ(tamsa_DisableIRIGTimestamping(vi, terminal.c_str()), VI_SUCCESS) << terminal;
    }
    // While IRIG-B is no reference.
    const std::string before = client.state();
    // A disable on another terminal returns success though there is nothing to disable, so its
    // status alone proves little. Comparing the simulator's state before and after the loop shows
    // that neither the refused calls nor these disables changed anything.
    for (const std::string& terminal : others) {
        EXPECT_EQ(tamsa_EnableIRIGTimestamping(vi, 0, terminal.c_str()), tamsaerr_invParameter) << terminal;
        EXPECT_EQ(tamsa_DisableIRIGTimestamping(vi, terminal.c_str()), VI_SUCCESS) << terminal;
        EXPECT_EQ(readLast(terminal), tamsaerr_invParameter) << terminal;
        EXPECT_EQ(tamsa_SetTimeReferenceIRIG(vi, 0, terminal.c_str()), tamsaerr_terminalInvalid) << terminal;
    }
    EXPECT_EQ(client.state(), before);
    // Time stamping on PFI0 outlasts a disable of any other terminal: free
    // running then leaves IRIG-B enabled.
    ASSERT_EQ(tamsa_EnableIRIGTimestamping(vi, 0, "PFI0"), VI_SUCCESS);
    const std::string stamping = client.state();
    for (const std::string& terminal : others) {
        EXPECT_EQ(tamsa_DisableIRIGTimestamping(vi, terminal.c_str()), VI_SUCCESS) << terminal;
    }
    EXPECT_EQ(client.state(), stamping);
    ASSERT_EQ(tamsa_SetTimeReferenceFreeRunning(vi), VI_SUCCESS);
    EXPECT_EQ(irigEnabled(), VI_TRUE);
    ASSERT_EQ(tamsa_DisableIRIGTimestamping(vi, "PFI0"), VI_SUCCESS);
    // The instance was still enabled just before, after the change to free running, so it is this
    // disable on PFI0 that turns it off.
    EXPECT_EQ(irigEnabled(), VI_FALSE);
    // While IRIG-B is the reference in use.
    ASSERT_EQ(tamsa_SetTimeReferenceIRIG(vi, 0, "PFI0"), VI_SUCCESS);
    const std::string reference = client.state();
    for (const std::string& terminal : others) {
        // The same call gave tamsaerr_invParameter while IRIG-B was no reference. Now the
        // reservation is reported even for a terminal that would be refused anyway, so the library
        // has to look at it before the terminal.
        EXPECT_EQ(tamsa_EnableIRIGTimestamping(vi, 0, terminal.c_str()), tamsaerr_rsrcReserved) << terminal;
        EXPECT_EQ(tamsa_DisableIRIGTimestamping(vi, terminal.c_str()), VI_SUCCESS) << terminal;
        EXPECT_EQ(readLast(terminal), tamsaerr_invParameter) << terminal;
    }
    EXPECT_EQ(client.state(), reference);
}

TEST_P(ModuleNotes, TheSoftwareTriggersAreNotServed)
{
    const Note triggers = note("tamsa_ConnectSWTrigToTerminal");
    EXPECT_THAT(triggers.text, testing::HasSubstr("tamsaerr_featureNotSupported"));
    std::set<std::string> named;
    static const std::regex function(R"(\btamsa_\w+)");
    // The pattern needs the underscore right after "tamsa", so the status names that begin with
    // "tamsaerr_" are not collected. The set is compared as a whole below, and a further function
    // named in the note would fail the case.
    for (auto it = std::sregex_iterator(triggers.text.begin(), triggers.text.end(), function);
         it != std::sregex_iterator(); ++it) {
        named.insert(it->str());
    }
    EXPECT_EQ(named, (std::set<std::string>{"tamsa_ConnectSWTrigToTerminal", "tamsa_DisconnectSWTrigFromTerminal",
                                            "tamsa_SendSoftwareTrigger"}));
    // The board's own terminals, those it lacks, and none.
    const Note terminals = note("tamsa_ConnectTrigTerminals");
    // Plain pointers rather than strings, so that a null terminal can be among them. They point
    // into own and others, which must stay unchanged and alive until the last loop is done.
    std::vector<const char*> names = {nullptr, "GlobalSoftwareTrigger", "AllConnected"};
    const std::vector<std::string> own = terminals.values(kTerminals, GetParam().kind);
    const std::vector<std::string> others = notPfi0(terminals, GetParam().alias);
    // Iterates over pointers to the two lists. A braced list of the vectors themselves would hold
    // copies, and the c_str() pointers kept in names would dangle once the loop ended.
    for (const auto* list : {&own, &others}) {
        for (const std::string& name : *list) {
            names.push_back(name.c_str());
        }
    }
    for (const char* terminal : names) {
        // Building a std::string from a null pointer is undefined, so the null terminal gets a
        // text of its own for the failure messages.
        const std::string shown = terminal ? terminal : "NULL";
        EXPECT_EQ(tamsa_ConnectSWTrigToTerminal(vi, terminal, "PXI_Trig0", "SyncClkAsync", 0, 0, 0.0),
                  tamsaerr_featureNotSupported)
            << shown;
        EXPECT_EQ(tamsa_ConnectSWTrigToTerminal(vi, "GlobalSoftwareTrigger", terminal, nullptr, 0, 0, 0.0),
                  tamsaerr_featureNotSupported)
            << shown;
        EXPECT_EQ(tamsa_DisconnectSWTrigFromTerminal(vi, terminal, "PXI_Trig0"), tamsaerr_featureNotSupported)
            << shown;
        EXPECT_EQ(tamsa_DisconnectSWTrigFromTerminal(vi, "GlobalSoftwareTrigger", terminal),
                  tamsaerr_featureNotSupported)
            << shown;
        EXPECT_EQ(tamsa_SendSoftwareTrigger(vi, terminal), tamsaerr_featureNotSupported) << shown;
    }
}

TEST_P(ModuleNotes, ThePpsTerminalGoesToTheServiceAsItIs)
{
    const Note pps = note("TAMSA_ATTR_PPS_TERMINAL");
    EXPECT_THAT(pps.text, testing::HasSubstr("tamsa_SetTimeReferencePPS"));
    EXPECT_THAT(pps.text, testing::HasSubstr("\".pfi1\" for PFI1"));
    ASSERT_EQ(client.loadScenario(kServiceWithEveryReference), 0);
    const auto terminal = [&] {
        ViChar text[256] = "";
        EXPECT_EQ(tamsa_GetAttributeViString(vi, "PPS_1", TAMSA_ATTR_PPS_TERMINAL, sizeof text, text), VI_SUCCESS);
        return std::string(text);
    };
    ASSERT_EQ(tamsa_SetTimeReferencePPS(vi, "PFI1", VI_FALSE, 0, 0, 0), VI_SUCCESS);
    // tamsa_SetTimeReferencePPS turns the terminal name into a device path before storing it. The
    // attribute, set directly in the loop below, is stored as it was given.
    EXPECT_THAT(terminal(), testing::MatchesRegex("/dev/[^/]+\\.pfi1"));
    const std::string alias = GetParam().alias;
    // These terminals lie past the 410's families, yet setting them succeeds and they read back
    // unchanged, so the attribute is not checked against the module's terminals. A qualified name
    // keeps its device part too.
    for (const std::string& text : pastTheFamilies({note("tamsa_ConnectTrigTerminals").values(kTerminals, "410")})) {
        for (const std::string& name : {text, onDevice(alias, text)}) {
            EXPECT_EQ(tamsa_SetAttributeViString(vi, "PPS_1", TAMSA_ATTR_PPS_TERMINAL, name.c_str()), VI_SUCCESS)
                << name;
            EXPECT_EQ(terminal(), name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleNotes,
                         testing::Values(ModuleKind{"410", "410", "Dev1"}, ModuleKind{"410H", "410", "Dev1"},
                                         ModuleKind{"220T", "220T", "Router"}),
                         [](const testing::TestParamInfo<ModuleKind>& info) {
                             // Gives names such as "Module410H", by which a test filter can pick
                             // out one model. They have to be unique, and GoogleTest allows only
                             // letters, digits and underscores in them.
                             return std::string("Module") + info.param.kind;
                         });

// ---------------------------------------------------------------- service

// The time limit of a remote request, as the note of tamsa_init gives it.
std::chrono::seconds remoteLimit()
{
    // The number is taken from the text of the note, so the case below measures the limit that the
    // header promises and follows it when it changes.
    static const std::regex limit(R"(each waits at most ([0-9]+) s for its answer)");
    const std::string text = note("tamsa_init").text;
    std::smatch m;
    if (!std::regex_search(text, m, limit)) {
        ADD_FAILURE() << "no time limit in the note of tamsa_init";
        // A limit of zero is stopped by the caller's assertion before any waiting is done.
        return std::chrono::seconds(0);
    }
    return std::chrono::seconds(std::stoi(m[1]));
}

TEST(ServiceNotes, ARemoteRequestWaitsTheLimitGivenThenFailsAndTheSessionGoesOn)
{
    const std::chrono::seconds limit = remoteLimit();
    ASSERT_GT(limit.count(), 0);
    EXPECT_THAT(note("tamsa_init").text, testing::HasSubstr("tamsaerr_remoteDeviceCommunicationFailure"));
    auto service = remotetest::startService();
    ASSERT_TRUE(service);
    ViSession vi = 0;
    ASSERT_EQ(tamsa_init("sync://127.0.0.2/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    // The answer comes well after the limit, so that the call cannot end
    // with it.
    const auto late = limit + std::chrono::seconds(5);
    tamsawebs::Fault fault;
    fault.delay = late;
    // Once only, so that the second getTime below gets its answer in time and shows that the
    // session outlived the failed request.
    fault.times = 1;
    service->addFault("sync_1?attribute=epochOffsetInNsec", fault);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(remotetest::getTime(vi).status, tamsaerr_remoteDeviceCommunicationFailure);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The two bounds place the end of the call between the limit and the delayed answer: with a
    // limit of 10 s it must return after at least 10 s and before 15 s. A call that simply waited
    // for the answer would miss the upper bound.
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, late);
    EXPECT_EQ(remotetest::getTime(vi).status, VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
}

TEST(ServiceNotes, ANameWithAPortReachesNoService)
{
    // The services listen on port 80 of both hosts, so that a port dropped
    // from a name would reach one of them.
    auto service = remotetest::startService();
    auto ipv6 = remotetest::startService("::1");
    ASSERT_TRUE(service && ipv6);
    const struct {
        const char* name;
        ViStatus status;
    } cases[] = {
        {"sync://127.0.0.2:80/system", tamsaerr_remoteDeviceCommunicationFailure},
        {"sync://[::1]:80/system", tamsaerr_invalidResourceNameFormat},
        {"sync://[::1]:8080/system", tamsaerr_invalidResourceNameFormat},
    };
    for (const auto& c : cases) {
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init(c.name, VI_FALSE, VI_FALSE, &vi), c.status) << c.name;
        EXPECT_EQ(vi, 0u);
    }
    // Counted before the opens below, which do reach the services. Those opens then prove that
    // both services were answering, so that a count of zero means no request was sent and not that
    // nobody listened.
    EXPECT_EQ(service->requestCount(), 0u);
    EXPECT_EQ(ipv6->requestCount(), 0u);
    for (const char* name : {"sync://127.0.0.2/system", "sync://[::1]/system"}) {
        ViSession vi = 0;
        ASSERT_EQ(tamsa_init(name, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << name;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    }
}

TEST(ServiceNotes, TheFixedNamesAreTakenInAnyCaseAndLocalhostSpeltSo)
{
    tidextest::SimClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.loadScenario(R"({"devices":{"system":{"timeReferences":[]}}})"), 0);
    for (const char* name : {"SYSTEM", "System", "synctestinternal___", "SYNCTESTINTERNAL___"}) {
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init(name, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << name;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    }
    // Any other spelling is another host, where no service listens here.
    ViSession vi = 0;
    // This case starts no web service, so the name spelt "localhost" has to open without one,
    // while the capitals below are treated as a remote host and fail.
    ASSERT_EQ(tamsa_init("sync://localhost/system", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_init("sync://LOCALHOST/system", VI_FALSE, VI_FALSE, &vi),
              tamsaerr_remoteDeviceCommunicationFailure);
}

// ---------------------------------------------------------------- configuration

// What the library writes on standard error while the body runs.
template <class Body>
std::string standardError(Body&& body)
{
    // The capture works on descriptor 2 itself and not on the stream, so it catches output however
    // the library writes it. As the descriptor belongs to the whole process, whatever other
    // threads write meanwhile is captured too.
    char path[] = "/tmp/header-notes-stderr-XXXXXX";
    const int capture = mkstemp(path);
    EXPECT_GE(capture, 0);
    // The file has no name from here on but lives as long as a descriptor to it is open, so
    // nothing is left in /tmp even if the body ends the process.
    unlink(path);
    // Empties the stream before the switch so that earlier text does not end up in the capture.
    // The flush after the body serves the other end: text still buffered would otherwise go to the
    // restored descriptor.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(capture, 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // Descriptor 2 was a duplicate of capture and shared its file offset, which now stands at the
    // end of what was written. Without the seek the read would find nothing.
    lseek(capture, 0, SEEK_SET);
    while ((got = read(capture, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(capture);
    return text;
}

using confige2e::readFile;
using confige2e::writeFile;

// The 220T's machine: the configuration gives the module the alias Router;
// it is at PCI bus 2, device 0.
// The configuration file the note of tamsa_init names; empty where it
// names none.
std::string configurationFile()
{
    // Matches an absolute path without spaces that follows an opening parenthesis and is followed
    // by a comma; the group leaves both of them out.
    static const std::regex named(R"(\((/\S*tamsa\.config),)");
    const std::string text = note("tamsa_init").text;
    std::smatch m;
    if (!std::regex_search(text, m, named)) {
        ADD_FAILURE() << "no configuration file in the note of tamsa_init: " << text;
        return "";
    }
    return m[1];
}

TEST(ConfigurationNotes, AFileThatCannotBeLoadedFailsEveryOpenUntilItIsMovedAside)
{
    const Note init = note("tamsa_init");
    const std::string file = configurationFile();
    ASSERT_FALSE(file.empty());
    EXPECT_THAT(init.text, testing::HasSubstr("tamsaerr_invParameter"));
    // The codes the header lists, against which the two statuses for files of another version are
    // checked below.
    std::set<int32_t> listed;
    for (const publicheader::ListedCode& c : header().listedCodes) {
        listed.insert(c.code);
    }

    // The files go from broken JSON to well-formed JSON of the wrong shape, then to versions out
    // of range: 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number holds.
    // The last two are complete but of a newer and an older version, and each has a status of its
    // own.
    const struct {
        const char* text;
        int32_t status;
    } files[] = {
        {"{\"version\":1,\"devices\":{", tamsaerr_invParameter},
        {"not JSON", tamsaerr_invParameter},
        // JSON, but no configuration.
        {"[1]", tamsaerr_invParameter},
        {"{\"devices\":{}}", tamsaerr_invParameter},
        {"{\"version\":1}", tamsaerr_invParameter},
        {"{\"version\":1,\"devices\":[]}", tamsaerr_invParameter},
        {"{\"version\":\"1\",\"devices\":{}}", tamsaerr_invParameter},
        {"{\"version\":-1,\"devices\":{}}", tamsaerr_invParameter},
        {"{\"version\":4294967296,\"devices\":{}}", tamsaerr_invParameter},
        {"{\"version\":2,\"oldest_compatible_version\":2,\"devices\":{}}", static_cast<int32_t>(0xBFFA917DU)},
        {"{\"version\":0,\"devices\":{}}", static_cast<int32_t>(0xBFFA917EU)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.text);
        if (f.status != tamsaerr_invParameter) {
            EXPECT_EQ(listed.count(f.status), 1u) << "the code of a file of another version is listed";
        }
        writeFile(file, f.text);
        const std::string lines = standardError([&] {
            // One open by alias and one by the module's descriptor. Both have to fail, though the
            // second needs no alias, and together they account for the two lines expected below.
            for (const char* name : {"Router", "PXI2::0::INSTR"}) {
                ViSession vi = 0;
                EXPECT_EQ(tamsa_init(name, VI_FALSE, VI_FALSE, &vi), f.status) << name;
                EXPECT_EQ(vi, 0u);
            }
        });
        // One line for each open, naming the file and the remedy.
        const std::string line = file + " holds no configuration this library can load; move it aside, and the "
                                        "next open makes a new one: ";
        // The newline count and the count of the expected text are both needed: the first rules
        // out extra lines, the second shows that each of the two opens wrote the right one.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
        size_t count = 0;
        for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 2u) << lines;
        EXPECT_EQ(readFile(file), f.text) << "the file is left as it was";
    }

    // Moved aside, the next open makes a new file; the module is found again
    // by its descriptor, and by the alias the new file gives it.
    ASSERT_EQ(rename(file.c_str(), (file + ".aside").c_str()), 0);
    ViSession vi = 0;
    // Opened by descriptor because an alias depends on a configuration, and at this point the file
    // has only just been moved away.
    ASSERT_EQ(tamsa_init("PXI2::0::INSTR", VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    // The old file was renamed, so anything found under this name was written by the open above.
    EXPECT_THAT(readFile(file), testing::HasSubstr("\"devices\""));
}

// A name of the time-reference scheme is never looked up as an alias, so a
// configuration file that cannot be loaded plays no part in what it gets:
// each name the note lists fails with the status it is listed under, and
// no line of the file is printed.
TEST(ServiceNotes, TheSyncNamesListedFailWithTheStatusTheyAreListedUnder)
{
    const Note init = note("tamsa_init");
    const std::string file = configurationFile();
    ASSERT_FALSE(file.empty());
    writeFile(file, "not JSON");
    size_t names = 0;
    for (const publicheader::ValueList& list : init.lists) {
        // Only the lists under this wording name a status as their label; the other lists of the
        // note are passed over.
        if (list.paragraph.find("Names that fail so") == std::string::npos) {
            continue;
        }
        const auto status = std::find_if(header().statuses.begin(), header().statuses.end(),
                                         [&](const publicheader::Status& s) { return s.name == list.label; });
        // Has to be fatal, as the iterator is dereferenced in the lambda below. A label that
        // matches no status of the header, perhaps through a misspelling, ends the case here.
        ASSERT_NE(status, header().statuses.end()) << "no status " << list.label;
        const std::string lines = standardError([&] {
            for (const std::string& name : list.values) {
                ViSession vi = 0;
                EXPECT_EQ(tamsa_init(name.c_str(), VI_FALSE, VI_FALSE, &vi), static_cast<ViStatus>(status->code))
                    << name;
                EXPECT_EQ(vi, 0u);
                ++names;
            }
        });
        EXPECT_THAT(lines, testing::Not(testing::HasSubstr("configuration"))) << list.label;
    }
    // Guards against a change of wording in the note, which would leave the loop without a
    // matching list and let the case pass with nothing tried.
    EXPECT_GE(names, 2u) << "no names listed with their status";
    // An alias is looked up, and meets the file.
    const std::string lines = standardError([] {
        // The counterpart to the names above: with the same file in place an alias does fail and
        // does print the line. So the silence before was not due to a file that could be loaded or
        // a capture that did not work.
        ViSession vi = 0;
        EXPECT_EQ(tamsa_init("Dev1", VI_FALSE, VI_FALSE, &vi), tamsaerr_invParameter);
    });
    EXPECT_THAT(lines, testing::HasSubstr(file + " holds no configuration"));
    EXPECT_EQ(readFile(file), "not JSON");
}

}  // namespace
