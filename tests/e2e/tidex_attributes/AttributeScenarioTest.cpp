// The attribute scenario of AttributeSteps.h through the C API, once per
// manager: the local client library and the remote web service, each over
// the service model loaded from the same scenario file. Both are held to the
// same expected outcomes, so they give identical results.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <tamsa.h>

#include "AttributeSteps.h"
#include "e2e/remote/RemoteSupport.h"
#include "tdmmodel/ServiceModel.h"
#include "tidex/SimClient.h"

namespace {

using namespace attrscenario;

// Plays one table of attribute steps through the C API against a local and a remote backend, then
// compares the service's final state with a stored JSON file. For each backend the fixture loads
// the scenario and then opens a session. Every step is turned into a text twice, once from the
// real call and once from the table, and the two texts must match. The steps share one session and
// one service, so later outcomes depend on earlier writes.
std::string readFile(const std::string& name) {
    std::ifstream in(std::string(TAMSA_ATTRIBUTE_SCENARIO_DIR) + "/" + name);
    std::ostringstream text;
    // A file that cannot be opened gives an empty text here; for the expected state this shows up
    // later as a failed parse.
    text << in.rdbuf();
    return text.str();
}

// The service behind one kind of manager.
class ServiceBackend {
public:
    // Virtual because the fixture destroys the backend through a pointer to this base.
    virtual ~ServiceBackend() = default;
    virtual const char* resourceName() const = 0;
    // False with a reason when the service cannot be had.
    virtual bool load(const std::string& scenario, std::string& why) = 0;
    virtual std::string stateJson() = 0;
};

// The client library stand-in, reached by the local manager of "system".
class LocalBackend : public ServiceBackend {
public:
    const char* resourceName() const override { return "system"; }
    bool load(const std::string& scenario, std::string& why) override {
        if (!sim_.ok()) {
            why = "client library stand-in not loaded";
            return false;
        }
        if (int32_t code = sim_.loadScenario(scenario); code != 0) {
            why = "scenario refused: " + std::to_string(code);
            return false;
        }
        return true;
    }
    std::string stateJson() override { return sim_.state(); }

private:
    tidextest::SimClient sim_;
};

// The web service in this process, on port 80 of the remote address that
// the simulated machine's loopback answers.
class RemoteBackend : public ServiceBackend {
public:
    const char* resourceName() const override { return "sync://127.0.0.2/system"; }
    bool load(const std::string& scenario, std::string& why) override {
        // Kept in a member so that the service outlives this call and keeps answering until the
        // fixture is destroyed, after the session is closed.
        service_ = remotetest::startService();
        if (!service_) {
            why = "web service not started";
            return false;
        }
        if (tdmsim::Result result = service_->model().loadScenario(scenario); !result) {
            why = "scenario refused: " + result.message;
            return false;
        }
        return true;
    }
    // Needs an earlier successful load, since service_ is empty until then.
    std::string stateJson() override { return service_->model().stateJson(); }

private:
    std::unique_ptr<tamsawebs::WebService> service_;
};

struct BackendKind {
    const char* name;
    // A factory rather than an object, so that a backend is created only when its own test runs,
    // and afresh for it.
    std::function<std::unique_ptr<ServiceBackend>()> make;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages
// instead of the raw bytes.
void PrintTo(const BackendKind& kind, std::ostream* out) { *out << kind.name; }

std::string hex(ViStatus status) {
    char text[16];
    // The cast gives negative status codes their two's complement form: -1 becomes 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string real(ViReal64 value) {
    char text[32];
    // Seventeen significant digits are enough to tell any two different doubles apart, so
    // comparing the texts is as strict as comparing the values. For example, 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string print(const cJSON* item) {
    char* text = item ? cJSON_PrintUnformatted(item) : nullptr;
    std::string out = text ? text : "(none)";
    // The printed text is allocated by cJSON and must go back to it, after the copy into out has
    // been made.
    cJSON_free(text);
    return out;
}

std::string describe(const Step& step, size_t index) {
    // Indexed by the numeric value of Call, so the order must follow that enum. The "operation"
    // entry only keeps the place, as such steps return before the lookup.
    static const char* const calls[] = {"GetAttributeViInt32", "SetAttributeViInt32", "GetAttributeViReal64",
                                        "SetAttributeViReal64", "GetAttributeViBoolean", "SetAttributeViBoolean",
                                        "GetAttributeViString", "SetAttributeViString", "operation", "flags"};
    std::string text = "step " + std::to_string(index) + ": ";
    if (step.call == Call::operation)
        return text + step.operationName;
    text += calls[static_cast<int>(step.call)];
    if (step.call == Call::flags)
        return text;
    // The first step of the table, for example, reads: step 0: GetAttributeViString("IEEE
    // 1588-2008_1", 1150810).
    text += "(" + (step.item ? "\"" + std::string(step.item) + "\"" : std::string("NULL")) + ", " +
            std::to_string(step.attribute) + ")";
    return text;
}

class AttributeScenarioTest : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        backend_ = GetParam().make();
        std::string why;
        ASSERT_TRUE(backend_->load(readFile("AttributeScenario.json"), why)) << why;
        // Opened only after the load, because the remote service does not run before it.
        ASSERT_EQ(tamsa_init(backend_->resourceName(), VI_FALSE, VI_FALSE, &vi_), VI_SUCCESS)
            << backend_->resourceName();
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp has failed, and then there may be no
        // session to close.
        if (vi_) {
            EXPECT_EQ(tamsa_close(vi_), VI_SUCCESS);
        }
    }

    // The status and the output as the caller sees them, in one text.
    std::string run(const Step& step) {
        switch (step.call) {
        case Call::getInt32: {
            // Starting from the sentinel makes an output that was not written visible in the text.
            // With noOutput the call gets a null pointer and the sentinel is printed as it stands.
            ViInt32 value = kUntouchedInt32;
            ViStatus status = tamsa_GetAttributeViInt32(vi_, step.item, step.attribute, step.noOutput ? nullptr : &value);
            return hex(status) + " " + std::to_string(value);
        }
        case Call::setInt32:
            return hex(tamsa_SetAttributeViInt32(vi_, step.item, step.attribute, step.int32));
        case Call::getReal64: {
            ViReal64 value = kUntouchedReal64;
            ViStatus status = tamsa_GetAttributeViReal64(vi_, step.item, step.attribute, step.noOutput ? nullptr : &value);
            return hex(status) + " " + real(value);
        }
        case Call::setReal64:
            return hex(tamsa_SetAttributeViReal64(vi_, step.item, step.attribute, step.real64));
        case Call::getBoolean: {
            // The sentinel is 7, so an untouched output cannot be mistaken for 0 or 1.
            ViBoolean value = kUntouchedBoolean;
            ViStatus status =
                tamsa_GetAttributeViBoolean(vi_, step.item, step.attribute, step.noOutput ? nullptr : &value);
            return hex(status) + " " + std::to_string(value);
        }
        case Call::setBoolean:
            return hex(tamsa_SetAttributeViBoolean(vi_, step.item, step.attribute, step.boolean));
        case Call::getString: {
            char value[256];
            std::snprintf(value, sizeof value, "%s", kUntouchedText);
            ViStatus status = tamsa_GetAttributeViString(vi_, step.item, step.attribute, sizeof value, value);
            return hex(status) + " \"" + value + "\"";
        }
        case Call::setString:
            return hex(tamsa_SetAttributeViString(vi_, step.item, step.attribute, step.text));
        case Call::operation:
            return hex(step.operation(vi_));
        case Call::flags: {
            std::string text;
            for (const char* name : kInstances) {
                ViBoolean enabled = kUntouchedBoolean;
                ViInt32 priority = kUntouchedInt32;
                ViStatus first = tamsa_GetAttributeViBoolean(vi_, name, kTrEnabled, &enabled);
                ViStatus second = tamsa_GetAttributeViInt32(vi_, name, kTrPriority, &priority);
                // The statuses enter the text only when one of the two reads fails. A good
                // instance gives just "1/0 ", as expected() writes it, while a failure adds a
                // prefix that cannot match.
                text += (first || second ? hex(first) + "/" + hex(second) : std::string()) +
                        std::to_string(enabled) + "/" + std::to_string(priority) + " ";
            }
            return text;
        }
        }
        return "unknown step";
    }

    static std::string expected(const Step& step) {
        switch (step.call) {
        case Call::getInt32:
            // For a failing getter the table already holds the sentinel in step.int32, so the
            // expected text ends in -7777 and a write to the output on failure is caught.
            return hex(step.status) + " " + std::to_string(step.noOutput ? kUntouchedInt32 : step.int32);
        case Call::getReal64:
            return hex(step.status) + " " + real(step.noOutput ? kUntouchedReal64 : step.real64);
        case Call::getBoolean:
            return hex(step.status) + " " + std::to_string(step.noOutput ? kUntouchedBoolean : step.boolean);
        case Call::getString:
            return hex(step.status) + " \"" + step.text + "\"";
        case Call::flags: {
            std::string text;
            for (const auto& [enabled, priority] : step.flags)
                text += std::to_string(enabled) + "/" + std::to_string(priority) + " ";
            return text;
        }
        // Setters and operations have no output, so the status is their whole outcome.
        default:
            return hex(step.status);
        }
    }

    std::unique_ptr<ServiceBackend> backend_;
    ViSession vi_ = 0;
};

TEST_P(AttributeScenarioTest, EveryStepGivesItsOutcomeAndTheServiceEndsInTheExpectedState) {
    const std::vector<Step>& table = steps();
    // EXPECT rather than ASSERT lets the remaining steps run after a mismatch, although those that
    // build on the failed step may then differ too.
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(run(table[i]), expected(table[i])) << describe(table[i], i);

    // Failed steps changed nothing; the write of the position recalculation
    // stored the configuration as it stood then.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> state(cJSON_Parse(backend_->stateJson().c_str()), cJSON_Delete);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> want(cJSON_Parse(readFile("ExpectedState.json").c_str()),
                                                         cJSON_Delete);
    ASSERT_TRUE(want) << "ExpectedState.json is not JSON";
    // cJSON lookups accept null and return null, so a state that does not parse ends at the
    // assertion below instead of in a crash.
    const cJSON* device = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(state.get(), "devices"),
                                                           "system");
    ASSERT_TRUE(device) << backend_->stateJson();
    // Only these members are compared; anything else in the device's state is ignored.
    for (const char* member : {"running", "restarts", "persists", "bringDowns", "bringUps", "timeReferences", "stored"}) {
        const cJSON* got = cJSON_GetObjectItemCaseSensitive(device, member);
        const cJSON* wanted = cJSON_GetObjectItemCaseSensitive(want.get(), member);
        ASSERT_TRUE(wanted) << member;
        // Instance by instance, so that a difference names its instance.
        const bool list = cJSON_IsArray(wanted);
        // A member that is not an array is treated as a list of one, so the loop below serves both
        // kinds.
        const int count = list ? cJSON_GetArraySize(wanted) : 1;
        EXPECT_EQ(list ? cJSON_GetArraySize(got) : 1, count) << member;
        for (int i = 0; i < count; ++i) {
            // Null when the service reports fewer items than wanted. The comparison then fails and
            // the message prints "(none)" for that index.
            const cJSON* gotItem = list ? cJSON_GetArrayItem(got, i) : got;
            const cJSON* wantItem = list ? cJSON_GetArrayItem(wanted, i) : wanted;
            // The last argument makes key names case-sensitive; the order of the keys within an
            // object does not matter.
            EXPECT_TRUE(cJSON_Compare(gotItem, wantItem, true))
                << member << (list ? "[" + std::to_string(i) + "]" : std::string()) << "\n got: " << print(gotItem)
                << "\nwant: " << print(wantItem);
        }
    }
}

const BackendKind kBackends[] = {
    {"local", [] { return std::unique_ptr<ServiceBackend>(new LocalBackend); }},
    {"remote", [] { return std::unique_ptr<ServiceBackend>(new RemoteBackend); }},
};

// The generator ends the test names in "/local" and "/remote" instead of an index. GoogleTest
// requires these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Managers, AttributeScenarioTest, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<BackendKind>& info) { return std::string(info.param.name); });

} // namespace
