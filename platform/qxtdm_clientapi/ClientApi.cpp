// Stand-in of the time-synchronisation client library over the shared
// service model. It exports the 19 entry points of the client library (less
// the ones a variant leaves out) and sim_ control functions for tests.
#include "tdmmodel/ServiceModel.h"
#include "tidex/qxtdmapi.h"

#include <cjson/cJSON.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <type_traits>

#define TDMSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tdmsim::Result;
using tdmsim::ServiceModel;

struct Injection {
    int32_t code = 0;
    std::string detail;
    bool hasDetail = false;
    bool nullText = false;
    int remaining = 0; // < 0: every call
};

std::mutex controlMutex;
std::map<std::string, Injection> injections;
// Off unless a test turns it on (sim_setLogging): a long run keeps nothing.
bool logging = false;
std::string callLog;

// Set when the library's exit clean-up begins, once the calls under way
// have ended, as a sound library would let them: every entry point holds
// the guard shared for its whole call, the clean-up holds it alone. A call
// after it would reach state already freed, which a real library answers
// with a crash at best; the stand-in says so and aborts. Handles still open
// by then were never finalised by their owner.
std::atomic<bool> cleanedUp{false};

std::shared_mutex& callGuard() {
    static std::shared_mutex guard;
    return guard;
}

// The calls under way on any thread, and in a child, whether its parent's
// other threads had calls under way at the fork.
std::atomic<int> callsUnderWay{0};
bool parentsCallsAtFork = false;

// A child has only the thread that forked, which was in no call: what the
// parent's other threads held, the guard and the control lock, is made
// anew, as a library with a fork handler of its own would have it, or the
// child's clean-up at its exit would wait for them for good. The model
// that such a call was midway in is its caller's to refuse; the clean-up
// does not look at it.
void renewInChild() {
    new (&callGuard()) std::shared_mutex();
    new (&controlMutex) std::mutex();
    parentsCallsAtFork = parentsCallsAtFork || callsUnderWay.exchange(0) != 0;
}

struct CleanUpWatch {
    CleanUpWatch() { pthread_atfork(nullptr, nullptr, renewInChild); }
    ~CleanUpWatch() {
        std::lock_guard lock(callGuard());
        cleanedUp = true;
        if (parentsCallsAtFork)
            return;
        if (const size_t open = ServiceModel::instance().liveHandles(); open != 0)
            std::fprintf(stderr, "qxtdmapi: %zu handles still open when the library was cleaned up\n", open);
    }
};

ServiceModel& model() {
    ServiceModel& instance = ServiceModel::instance();
    callGuard();
    // Built after the model and the guard, so destroyed before them.
    static CleanUpWatch watch;
    return instance;
}

// One call of an entry point. The first builds the model, and the clean-up
// with it.
class Call {
public:
    explicit Call(const char* function) : underWay_(), guard_((model(), callGuard())) {
        if (cleanedUp) {
            std::fprintf(stderr, "qxtdmapi: %s called after the library's exit clean-up\n", function);
            std::abort();
        }
    }

private:
    struct UnderWay {
        UnderWay() { ++callsUnderWay; }
        ~UnderWay() { --callsUnderWay; }
        UnderWay(const UnderWay&) = delete;
        UnderWay& operator=(const UnderWay&) = delete;
    };

    UnderWay underWay_;
    std::shared_lock<std::shared_mutex> guard_;
};

// Copies at most size - 1 bytes and a NUL; returns the text's full length.
size_t copyOut(const std::string& text, char* buffer, size_t size) {
    if (buffer && size > 0) {
        size_t n = std::min(size - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

std::string quoted(const char* text) { return text ? std::string("\"").append(text).append("\"") : std::string("NULL"); }

std::string handleText(qxtdmapi_Handle handle) { return std::to_string(reinterpret_cast<uintptr_t>(handle)); }

uint64_t handleId(qxtdmapi_Handle handle) { return reinterpret_cast<uintptr_t>(handle); }

void setStatus(qxerr_Status* status, int32_t code, const char* detail) {
    if (!status)
        return;
    qxerr_setCode(status, code);
    if (detail && status->code == code)
        qxerr_setJson(status, detail);
}

void reportResult(qxerr_Status* status, const Result& result) {
    if (result.code == 0)
        return;
    cJSON* root = cJSON_CreateObject();
    cJSON* debug = cJSON_AddObjectToObject(root, "qxtdm_debug");
    cJSON_AddStringToObject(debug, "msg", result.message.c_str());
    char* text = cJSON_PrintUnformatted(root);
    setStatus(status, result.code, text);
    cJSON_free(text);
    cJSON_Delete(root);
}

// What a call does after the control checks: its work, nothing (the status
// held an error already, as the calling convention has it), fail as
// injected, or succeed without a text.
enum class Outcome { proceed, refused, fail, nullText };

Outcome begin(const char* function, qxerr_Status* status, const std::string& args) {
    std::lock_guard lock(controlMutex);
    if (logging) {
        callLog += function;
        callLog += "(" + args + ")\n";
    }
    if (status && status->code < 0)
        return Outcome::refused;
    auto it = injections.find(function);
    if (it == injections.end())
        return Outcome::proceed;
    Injection injection = it->second;
    if (injection.remaining > 0 && --it->second.remaining == 0)
        injections.erase(it);
    if (injection.nullText)
        return Outcome::nullText;
    setStatus(status, injection.code, injection.hasDetail ? injection.detail.c_str() : nullptr);
    return injection.code < 0 ? Outcome::fail : Outcome::proceed;
}

bool deliverText(qxtdmapi_Allocator allocator, char** out, const std::string& text) {
    if (!allocator || !out)
        return false;
    char* block = static_cast<char*>(allocator(nullptr, text.size() + 1));
    if (!block)
        return false;
    std::memcpy(block, text.c_str(), text.size() + 1);
    *out = block;
    return true;
}

// An injected failure leaves a text behind as well, so that callers are seen
// to release it.
void leaveTextBehind(qxtdmapi_Allocator allocator, char** out) {
    if (out && !*out)
        deliverText(allocator, out, "{\"failed\":true}");
}

Result deviceOf(qxtdmapi_Handle handle, std::string& device) { return model().deviceOf(handleId(handle), device); }

// The getters that return a text.
template <typename Query>
void textCall(const char* function, qxtdmapi_Handle handle, const std::string& args, qxtdmapi_Allocator allocator,
              char** out, qxerr_Status* status, Query query) {
    const Call call(function);
    Outcome outcome = begin(function, status, handleText(handle) + (args.empty() ? "" : ", " + args));
    if (outcome == Outcome::fail)
        leaveTextBehind(allocator, out);
    if (outcome != Outcome::proceed)
        return;
    std::string device, text;
    Result result = deviceOf(handle, device);
    if (result)
        result = query(device, text);
    if (result && !deliverText(allocator, out, text))
        result = Result{tdmsim::kInvalidValue, "no room for the text"};
    reportResult(status, result);
}

template <typename Action>
void plainCall(const char* function, qxtdmapi_Handle handle, const std::string& args, qxerr_Status* status,
               Action action) {
    const Call call(function);
    if (begin(function, status, handleText(handle) + (args.empty() ? "" : ", " + args)) != Outcome::proceed)
        return;
    std::string device;
    Result result = deviceOf(handle, device);
    if (result)
        result = action(device);
    reportResult(status, result);
}

} // namespace

#ifndef TDMSIM_NO_APIVERSION
TDMSIM_EXPORT int32_t qxtdmapi_getApiVersion(void) {
    const Call call("qxtdmapi_getApiVersion");
    begin("qxtdmapi_getApiVersion", nullptr, "");
    return 1;
}
#endif

TDMSIM_EXPORT void qxtdmapi_DeviceIter_initialize(void* iterator, qxerr_Status* status) {
    const Call call("qxtdmapi_DeviceIter_initialize");
    if (begin("qxtdmapi_DeviceIter_initialize", status, "") == Outcome::proceed && iterator)
        *static_cast<uintptr_t*>(iterator) = 0;
}

TDMSIM_EXPORT void qxtdmapi_DeviceIter_finalize(void* iterator) {
    const Call call("qxtdmapi_DeviceIter_finalize");
    begin("qxtdmapi_DeviceIter_finalize", nullptr, "");
    (void)iterator;
}

#ifndef TDMSIM_NO_DEVICEITER_NEXT
// The iterator is a cursor over the device list; the value is the device's
// position plus one, NULL at the end.
TDMSIM_EXPORT void* qxtdmapi_DeviceIter_next(void* iterator, qxerr_Status* status) {
    const Call call("qxtdmapi_DeviceIter_next");
    if (begin("qxtdmapi_DeviceIter_next", status, "") != Outcome::proceed || !iterator)
        return nullptr;
    uintptr_t& cursor = *static_cast<uintptr_t*>(iterator);
    if (cursor >= model().deviceNames().size())
        return nullptr;
    return reinterpret_cast<void*>(++cursor);
}
#endif

TDMSIM_EXPORT void qxtdmapi_initialize(qxtdmapi_Handle* handle, const char* devicePath, qxerr_Status* status) {
    const Call call("qxtdmapi_initialize");
    if (begin("qxtdmapi_initialize", status, quoted(devicePath)) != Outcome::proceed)
        return;
    if (!handle || !devicePath) {
        reportResult(status, Result{tdmsim::kInvalidValue, "missing handle or device path"});
        return;
    }
    uint64_t id = 0;
    Result result = model().open(devicePath, id);
    if (result)
        *handle = reinterpret_cast<qxtdmapi_Handle>(static_cast<uintptr_t>(id));
    reportResult(status, result);
}

TDMSIM_EXPORT void qxtdmapi_finalize(qxtdmapi_Handle handle) {
    const Call call("qxtdmapi_finalize");
    begin("qxtdmapi_finalize", nullptr, handleText(handle));
    model().close(handleId(handle));
}

TDMSIM_EXPORT bool qxtdmapi_getSelectedTrId(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** trId,
                                            qxerr_Status* status) {
    const Call call("qxtdmapi_getSelectedTrId");
    bool selected = false;
    Outcome outcome = begin("qxtdmapi_getSelectedTrId", status, handleText(handle));
    if (outcome == Outcome::fail)
        leaveTextBehind(allocator, trId);
    if (outcome == Outcome::fail || outcome == Outcome::refused)
        return false;
    if (outcome == Outcome::nullText)
        return true;
    std::string device, name;
    Result result = deviceOf(handle, device);
    if (result)
        result = model().selectedTrId(device, selected, name);
    if (result && selected && !deliverText(allocator, trId, name))
        result = Result{tdmsim::kInvalidValue, "no room for the text"};
    reportResult(status, result);
    return result.code >= 0 && selected;
}

TDMSIM_EXPORT bool qxtdmapi_getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t* offsetNanos,
                                                     qxerr_Status* status) {
    const Call call("qxtdmapi_getSelectedTrOffsetNanos");
    if (begin("qxtdmapi_getSelectedTrOffsetNanos", status, handleText(handle)) != Outcome::proceed)
        return false;
    bool selected = false;
    int64_t offset = 0;
    std::string device;
    Result result = deviceOf(handle, device);
    if (result)
        result = model().selectedTrOffsetNanos(device, selected, offset);
    if (result && selected && offsetNanos)
        *offsetNanos = offset;
    reportResult(status, result);
    return result.code >= 0 && selected;
}

TDMSIM_EXPORT void qxtdmapi_getTdmAttrJson(qxtdmapi_Handle handle, const char* attribute,
                                           qxtdmapi_Allocator allocator, char** json, qxerr_Status* status) {
    textCall("qxtdmapi_getTdmAttrJson", handle, quoted(attribute), allocator, json, status,
             [&](const std::string& device, std::string& text) {
                 return model().tdmAttrJson(device, attribute ? attribute : "", text);
             });
}

TDMSIM_EXPORT void qxtdmapi_getTdmMetadataJson(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** json,
                                               qxerr_Status* status) {
    textCall("qxtdmapi_getTdmMetadataJson", handle, "", allocator, json, status,
             [&](const std::string& device, std::string& text) { return model().tdmMetadataJson(device, text); });
}

TDMSIM_EXPORT void qxtdmapi_getTrAttrJson(qxtdmapi_Handle handle, const char* trId, const char* attribute,
                                          qxtdmapi_Allocator allocator, char** json, qxerr_Status* status) {
    textCall("qxtdmapi_getTrAttrJson", handle, quoted(trId) + ", " + quoted(attribute), allocator, json, status,
             [&](const std::string& device, std::string& text) {
                 return model().trAttrJson(device, trId ? trId : "", attribute ? attribute : "", text);
             });
}

TDMSIM_EXPORT void qxtdmapi_getTrMetadataJson(qxtdmapi_Handle handle, const char* trId,
                                              qxtdmapi_Allocator allocator, char** json, qxerr_Status* status) {
    textCall("qxtdmapi_getTrMetadataJson", handle, quoted(trId), allocator, json, status,
             [&](const std::string& device, std::string& text) {
                 return model().trMetadataJson(device, trId ? trId : "", text);
             });
}

TDMSIM_EXPORT void qxtdmapi_setTrAttr(qxtdmapi_Handle handle, const char* trId, const char* attribute,
                                      const char* value, qxerr_Status* status) {
    plainCall("qxtdmapi_setTrAttr", handle, quoted(trId) + ", " + quoted(attribute) + ", " + quoted(value), status,
              [&](const std::string& device) {
                  return model().setTrAttr(device, trId ? trId : "", attribute ? attribute : "", value ? value : "");
              });
}

TDMSIM_EXPORT void qxtdmapi_restartService(qxtdmapi_Handle handle, qxerr_Status* status) {
    plainCall("qxtdmapi_restartService", handle, "", status,
              [](const std::string& device) { return model().restartService(device); });
}

TDMSIM_EXPORT void qxtdmapi_bringDownService(qxtdmapi_Handle handle, qxerr_Status* status) {
    plainCall("qxtdmapi_bringDownService", handle, "", status,
              [](const std::string& device) { return model().bringDownService(device); });
}

TDMSIM_EXPORT void qxtdmapi_bringUpService(qxtdmapi_Handle handle, qxerr_Status* status) {
    plainCall("qxtdmapi_bringUpService", handle, "", status,
              [](const std::string& device) { return model().bringUpService(device); });
}

TDMSIM_EXPORT void qxtdmapi_updateTrFromConfig(qxtdmapi_Handle handle, const char* trId, qxerr_Status* status) {
    plainCall("qxtdmapi_updateTrFromConfig", handle, quoted(trId), status,
              [&](const std::string& device) { return model().updateTrFromConfig(device, trId ? trId : ""); });
}

TDMSIM_EXPORT void qxtdmapi_persistConfig(qxtdmapi_Handle handle, qxerr_Status* status) {
    plainCall("qxtdmapi_persistConfig", handle, "", status,
              [](const std::string& device) { return model().persistConfig(device); });
}

#ifndef TDMSIM_NO_ADJUSTTIME
TDMSIM_EXPORT int32_t qxtdmapi_adjustTime(qxtdmapi_Handle handle, uint64_t timeReferenceNanos,
                                          uint64_t timeKeeperNanos, qxerr_Status* status) {
    int32_t value = 0;
    plainCall("qxtdmapi_adjustTime", handle, std::to_string(timeReferenceNanos) + ", " + std::to_string(timeKeeperNanos),
              status, [&](const std::string& device) {
                  return model().adjustTime(device, timeReferenceNanos, timeKeeperNanos, value);
              });
    return value;
}
#endif

// The signatures above are the ones the library's binding calls through.
#define TDMSIM_CHECK(name) static_assert(std::is_same_v<decltype(&qxtdmapi_##name), qxtdmapi_##name##_t>);
TDMSIM_CHECK(DeviceIter_initialize)
TDMSIM_CHECK(DeviceIter_finalize)
TDMSIM_CHECK(initialize)
TDMSIM_CHECK(finalize)
TDMSIM_CHECK(getSelectedTrId)
TDMSIM_CHECK(getSelectedTrOffsetNanos)
TDMSIM_CHECK(getTdmAttrJson)
TDMSIM_CHECK(getTdmMetadataJson)
TDMSIM_CHECK(getTrAttrJson)
TDMSIM_CHECK(getTrMetadataJson)
TDMSIM_CHECK(setTrAttr)
TDMSIM_CHECK(restartService)
TDMSIM_CHECK(bringDownService)
TDMSIM_CHECK(bringUpService)
TDMSIM_CHECK(updateTrFromConfig)
TDMSIM_CHECK(persistConfig)
#ifndef TDMSIM_NO_APIVERSION
TDMSIM_CHECK(getApiVersion)
#endif
#ifndef TDMSIM_NO_DEVICEITER_NEXT
TDMSIM_CHECK(DeviceIter_next)
#endif
#ifndef TDMSIM_NO_ADJUSTTIME
TDMSIM_CHECK(adjustTime)
#endif

// A machine of the demo starts with the service of its boards: the setting
// SIM_TDM_SCENARIO names a scenario file (the form sim_loadScenario takes),
// loaded in place of the default scenario when the library is loaded. A
// file that cannot be read or loaded keeps the default and says why.
namespace {
struct ScenarioFromSetting {
    ScenarioFromSetting() {
        const char* path = std::getenv("SIM_TDM_SCENARIO");
        if (path == nullptr || *path == '\0')
            return;
        std::string text;
        if (FILE* file = std::fopen(path, "rb")) {
            char chunk[4096];
            size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                text.append(chunk, got);
            std::fclose(file);
        } else {
            std::fprintf(stderr, "qxtdmapi: SIM_TDM_SCENARIO: cannot read %s\n", path);
            return;
        }
        const Result result = model().loadScenario(text);
        if (result.code != 0)
            std::fprintf(stderr, "qxtdmapi: SIM_TDM_SCENARIO: %s: %s\n", path, result.message.c_str());
    }
};
const ScenarioFromSetting scenarioFromSetting;
} // namespace

// ---- control functions for tests ----

// Loads a scenario: {"devices":{path:{"attributes":{..},"timeReferences":
// [{"name":..,"attributes":{..}}],"selected":..,"selectedOffsetNanos":..,
// "adjustTimeResult":..}}}. Returns 0, or a negative code when the text is
// not a scenario (the model is then unchanged).
TDMSIM_EXPORT int32_t sim_loadScenario(const char* json) {
    return json ? model().loadScenario(json).code : tdmsim::kInvalidValue;
}

// Default scenario, no injections, empty call log; whether the log is kept
// stays as set.
TDMSIM_EXPORT void sim_reset(void) {
    model().loadDefaultScenario();
    std::lock_guard lock(controlMutex);
    injections.clear();
    callLog.clear();
}

// The next `times` calls of `function` (full entry-point name; times < 0:
// every call) report `code`, with `detailJson` as detail when not NULL. An
// error stops the call; a warning lets it do its work.
TDMSIM_EXPORT void sim_injectStatus(const char* function, int32_t code, const char* detailJson, int times) {
    std::lock_guard lock(controlMutex);
    if (times == 0)
        injections.erase(function);
    else
        injections[function] = Injection{code, detailJson ? detailJson : "", detailJson != nullptr, false, times};
}

// The next `times` calls of a text getter report success but deliver no
// text (getSelectedTrId returns true); times < 0: every call, 0: none.
TDMSIM_EXPORT void sim_injectNullText(const char* function, int times) {
    std::lock_guard lock(controlMutex);
    if (times == 0)
        injections.erase(function);
    else
        injections[function] = Injection{0, "", false, true, times};
}

TDMSIM_EXPORT void sim_clearInjections(void) {
    std::lock_guard lock(controlMutex);
    injections.clear();
}

// Turns the call log on (non-zero) or off (0, the default); calls made while
// it is off are not logged. The same switch keeps the model's record of the
// adjustTime calls ("adjustments" of sim_state).
TDMSIM_EXPORT void sim_setLogging(int on) {
    model().setRecording(on != 0);
    std::lock_guard lock(controlMutex);
    logging = on != 0;
}

// One line per call while the log is on: name(arguments).
TDMSIM_EXPORT size_t sim_callLog(char* buffer, size_t size) {
    std::lock_guard lock(controlMutex);
    return copyOut(callLog, buffer, size);
}

TDMSIM_EXPORT void sim_clearCallLog(void) {
    std::lock_guard lock(controlMutex);
    callLog.clear();
}

TDMSIM_EXPORT int sim_liveHandles(void) { return static_cast<int>(model().liveHandles()); }

TDMSIM_EXPORT int sim_finalizeCount(void) { return static_cast<int>(model().finalizeCount()); }

TDMSIM_EXPORT void sim_setAdjustTimeResult(const char* device, int32_t result) {
    model().setAdjustTimeResult(device ? device : "", result);
}

// The model's state as JSON: counters, adjustments, instances.
TDMSIM_EXPORT size_t sim_state(char* buffer, size_t size) {
    return copyOut(model().stateJson(), buffer, size);
}
