/*
 * Simulates devices with their time references in memory and answers queries about them as JSON
 * text. A scenario is parsed into device records, which later calls find by name while one mutex
 * is held for the whole lookup and action. A device keeps its instances twice, live and stored:
 * attribute writes change the live set, persisting copies live to stored, and a restart or a
 * reload of one time reference copies stored back to live. Session handles are kept apart from the
 * devices and map only to a device name. Failures come back as a Result with a code and a message.
 */
#include "tdmmodel/ServiceModel.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tdmsim {

// Deleting the root frees its whole tree, so a JsonPtr may hold only an item that no other tree
// owns.
void JsonDeleter::operator()(cJSON* item) const { cJSON_Delete(item); }

namespace {

// The epoch offset is text: near 1.7e18 neighbouring doubles are 256 apart, so a JSON number would
// lose its last digits. Because convertValue keeps the kind of an attribute, a later write to a
// text attribute stays exact too.
const char* const kDefaultScenario = R"({"devices":{"system":{
  "attributes":{"epochOffsetInNsec":"1700000000123456789","version":1},
  "timeReferences":[
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":true,"priority":0,"domain":0}},
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":false,"priority":1}},
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":2}}],
  "selected":"IEEE 1588-2008_1","selectedOffsetNanos":250}}})";

// The copy is deep (the 1 asks for the children as well), so the result shares nothing with its
// source and can outlive it.
JsonPtr duplicate(const cJSON* item) { return JsonPtr(cJSON_Duplicate(item, 1)); }

std::string print(const cJSON* item) {
    // cJSON allocates the text, so it must go back through cJSON_free once copied. When printing
    // fails the result is an empty string.
    char* text = cJSON_PrintUnformatted(item);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

// {name: a copy of value}
std::string memberObject(const std::string& name, const cJSON* value) {
    // The object takes ownership of what is added, hence the copy: adding the value itself would
    // have it freed here while the device still uses it. For "priority" with the number 1 the text
    // is {"priority":1}.
    JsonPtr object(cJSON_CreateObject());
    cJSON_AddItemToObject(object.get(), name.c_str(), cJSON_Duplicate(value, 1));
    return print(object.get());
}

Result error(int32_t code, std::string message) { return Result{code, std::move(message)}; }

// Accepts a text only if the whole of it is one finite number: "2.5" passes, while "", "12x" and
// "inf" do not.
bool parseReal(const std::string& text, double& value) {
    // strtod skips leading white space by itself, so " 5" would pass without this test.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    // strtod reports a value out of range, such as "1e999", only through errno and never resets
    // it, so an old error must be cleared first.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// The service converts a written text to the kind the attribute already has.
JsonPtr convertValue(const cJSON* current, const std::string& text) {
    // A boolean takes exactly four spellings; others, "TRUE" or "yes" for instance, give null,
    // which the caller reports as a value that does not fit.
    if (cJSON_IsBool(current)) {
        if (text == "1" || text == "true")
            return JsonPtr(cJSON_CreateTrue());
        if (text == "0" || text == "false")
            return JsonPtr(cJSON_CreateFalse());
        return nullptr;
    }
    if (cJSON_IsNumber(current)) {
        double value = 0;
        return parseReal(text, value) ? JsonPtr(cJSON_CreateNumber(value)) : nullptr;
    }
    // Whatever is neither boolean nor number becomes a string, so this branch cannot fail on the
    // form of the text.
    return JsonPtr(cJSON_CreateString(text.c_str()));
}

// A number the integer type holds exactly. Converting any other double
// would be undefined, and a status code written in its unsigned form would
// not come out as that code.
template <typename T>
bool wholeNumber(const cJSON* item, T& value) {
    if (!cJSON_IsNumber(item))
        return false;
    const double number = item->valuedouble;
    // The upper bound is -low, not max(): for 64 bits max() is not representable as a double and
    // would round up to 2^63, letting that value through. The minimum is a power of two and exact.
    // For 32 bits the range is -2147483648 up to but excluding 2147483648, so 4294967295, the
    // unsigned form of -1, is refused.
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    if (!(number >= low && number < -low) || std::trunc(number) != number)
        return false;
    value = static_cast<T>(number);
    return true;
}

} // namespace

// One model shared by the whole process, built with the default scenario on the first call.
// Separate models can still be constructed beside it.
ServiceModel& ServiceModel::instance() {
    static ServiceModel model;
    return model;
}

ServiceModel::ServiceModel() { loadDefaultScenario(); }

void ServiceModel::loadDefaultScenario() { loadScenario(kDefaultScenario); }

// Fills the device step by step and stops at the first error, so after a failure it may be half
// filled and must be dropped, as loadScenario does. Missing members are accepted; except for
// "selected", a member of the wrong kind is an error.
Result ServiceModel::parseDevice(const cJSON* item, Device& device) {
    if (!cJSON_IsObject(item))
        return error(kInvalidValue, "a device must be an object");
    const cJSON* attributes = cJSON_GetObjectItemCaseSensitive(item, "attributes");
    if (attributes && !cJSON_IsObject(attributes))
        return error(kInvalidValue, "\"attributes\" must be an object");
    device.serviceAttributes = attributes ? duplicate(attributes) : JsonPtr(cJSON_CreateObject());
    const cJSON* refs = cJSON_GetObjectItemCaseSensitive(item, "timeReferences");
    if (refs && !cJSON_IsArray(refs))
        return error(kInvalidValue, "\"timeReferences\" must be an array");
    const cJSON* ref = nullptr;
    // With no "timeReferences" the pointer is null, which the macro treats as an empty list,
    // leaving the device without instances.
    cJSON_ArrayForEach(ref, refs) {
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(ref, "name");
        const cJSON* attrs = cJSON_GetObjectItemCaseSensitive(ref, "attributes");
        if (!cJSON_IsString(name) || (attrs && !cJSON_IsObject(attrs)))
            return error(kInvalidValue, "a time reference needs a \"name\" and an object \"attributes\"");
        device.instances.push_back({name->valuestring, attrs ? duplicate(attrs) : JsonPtr(cJSON_CreateObject())});
    }
    const cJSON* selected = cJSON_GetObjectItemCaseSensitive(item, "selected");
    if (cJSON_IsString(selected))
        device.selected = selected->valuestring;
    const cJSON* offset = cJSON_GetObjectItemCaseSensitive(item, "selectedOffsetNanos");
    if (offset && !wholeNumber(offset, device.selectedOffsetNanos))
        return error(kInvalidValue, "\"selectedOffsetNanos\" must be a whole number within 64 bits");
    const cJSON* adjust = cJSON_GetObjectItemCaseSensitive(item, "adjustTimeResult");
    if (adjust && !wholeNumber(adjust, device.adjustTimeResult))
        return error(kInvalidValue, "\"adjustTimeResult\" must be a whole number within 32 bits");
    // Live and stored start out equal, so a restart before any persist returns to the attributes
    // of the scenario.
    device.stored = copyInstances(device.instances);
    return {};
}

// An instance owns its attribute tree, so each one is duplicated; writes to one set then never
// show in the other.
std::vector<ServiceModel::Instance> ServiceModel::copyInstances(const std::vector<Instance>& from) {
    std::vector<Instance> to;
    for (const Instance& instance : from)
        to.push_back({instance.name, duplicate(instance.attributes.get())});
    return to;
}

// Replaces the whole set of devices or, on any error, changes nothing. Counters and recorded
// adjustments go with the old devices, but open handles stay.
Result ServiceModel::loadScenario(const std::string& json) {
    JsonPtr root(cJSON_Parse(json.c_str()));
    // Malformed text parses to null, and cJSON's lookup and type test both accept null, so it ends
    // in the same error as a missing "devices".
    const cJSON* devices = cJSON_GetObjectItemCaseSensitive(root.get(), "devices");
    if (!cJSON_IsObject(devices))
        return error(kInvalidValue, "a scenario is an object with an object \"devices\"");
    std::map<std::string, Device> parsed;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, devices) {
        Device device;
        if (Result result = parseDevice(item, device); !result)
            return result;
        // If a device name occurs twice in the scenario, the later entry replaces the earlier one.
        parsed[item->string] = std::move(device);
    }
    // Parsing is done before the lock is taken, so other threads wait only for the exchange and
    // see either the old devices or the new ones, never a mixture.
    std::lock_guard lock(mutex_);
    devices_ = std::move(parsed);
    return {};
}

Result ServiceModel::open(const std::string& device, uint64_t& handle) {
    std::lock_guard lock(mutex_);
    if (!devices_.count(device))
        return error(kDeviceNotFound, "no such device: " + device);
    // Numbers are counted up and not handed out again after a close, so a stale handle does not
    // come to mean a newer session. The service need not be running for this.
    handle = nextHandle_++;
    handles_[handle] = device;
    return {};
}

bool ServiceModel::close(uint64_t handle) {
    std::lock_guard lock(mutex_);
    // Counts calls, including those with an unknown or already closed handle; the return value
    // tells whether a session was really ended.
    ++finalizeCount_;
    return handles_.erase(handle) != 0;
}

// Yields the name the handle was opened with, without looking whether that device still exists
// after a new scenario; the next call by name finds that out.
Result ServiceModel::deviceOf(uint64_t handle, std::string& device) const {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return error(kInvalidValue, "unknown session handle");
    device = it->second;
    return {};
}

size_t ServiceModel::liveHandles() const {
    std::lock_guard lock(mutex_);
    return handles_.size();
}

size_t ServiceModel::finalizeCount() const {
    std::lock_guard lock(mutex_);
    return finalizeCount_;
}

// Names come in sorted order, as a copy that may be out of date once the lock is released.
std::vector<std::string> ServiceModel::deviceNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : devices_)
        names.push_back(entry.first);
    return names;
}

bool ServiceModel::hasDevice(const std::string& device) const {
    std::lock_guard lock(mutex_);
    return devices_.count(device) != 0;
}

// Runs the action on the named device with the lock held throughout, so reads and changes inside
// are one step to other threads. Actions therefore use only helpers that take no lock, such as
// findInstance and copyInstances, and must not let the reference escape.
template <typename Action>
Result ServiceModel::withDevice(const std::string& name, bool requireRunning, Action action) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(name);
    if (it == devices_.end())
        return error(kDeviceNotFound, "no such device: " + name);
    // Restart, bring-down and bring-up pass false here; otherwise a stopped service could never be
    // started again.
    if (requireRunning && !it->second.running)
        return error(kAttributeNotAvailable, "the service is not running");
    // The model's own lock guards the device for the action.
    return action(const_cast<Device&>(it->second));
}

// The first match wins if two instances share a name. The pointer is valid only while the caller
// holds the lock and leaves the list unchanged.
const ServiceModel::Instance* ServiceModel::findInstance(const Device& device, const std::string& trId) {
    for (const Instance& instance : device.instances)
        if (instance.name == trId)
            return &instance;
    return nullptr;
}

// Adds the instance lookup under the same lock. Errors thus have a fixed order: unknown device,
// service not running, unknown time reference.
template <typename Action>
Result ServiceModel::withInstance(const std::string& name, const std::string& trId, Action action) const {
    return withDevice(name, true, [&](Device& device) {
        const Instance* instance = findInstance(device, trId);
        if (!instance)
            return error(kInstanceNotFound, "no time reference " + trId);
        return action(device, const_cast<Instance&>(*instance));
    });
}

Result ServiceModel::selectedTrId(const std::string& name, bool& selected, std::string& trId) const {
    return withDevice(name, true, [&](Device& device) {
        // Having nothing selected is a success with selected false and an empty name, not an
        // error; callers must test the flag.
        selected = !device.selected.empty();
        trId = device.selected;
        return Result{};
    });
}

Result ServiceModel::selectedTrOffsetNanos(const std::string& name, bool& selected, int64_t& offsetNanos) const {
    return withDevice(name, true, [&](Device& device) {
        selected = !device.selected.empty();
        offsetNanos = device.selectedOffsetNanos;
        return Result{};
    });
}

Result ServiceModel::tdmAttrJson(const std::string& name, const std::string& attribute, std::string& json) const {
    return withDevice(name, true, [&](Device& device) {
        // An attribute held by the device goes first, so a scenario that defines
        // "allTimeReferences" itself overrides the list computed below.
        if (const cJSON* value =
                cJSON_GetObjectItemCaseSensitive(device.serviceAttributes.get(), attribute.c_str())) {
            json = memberObject(attribute, value);
            return Result{};
        }
        if (attribute != "allTimeReferences")
            return error(kAttributeNotAvailable, "no service attribute " + attribute);
        // Built from the live instances on each call. The default scenario gives
        // {"allTimeReferences":["IEEE 1588-2008_1","GPS_1","PPS_1"]}.
        JsonPtr names(cJSON_CreateArray());
        for (const Instance& instance : device.instances)
            cJSON_AddItemToArray(names.get(), cJSON_CreateString(instance.name.c_str()));
        json = memberObject(attribute, names.get());
        return Result{};
    });
}

Result ServiceModel::tdmMetadataJson(const std::string& name, std::string& json) const {
    return withDevice(name, true, [&](Device& device) {
        // Prints the held attributes only; the computed "allTimeReferences" does not appear.
        json = print(device.serviceAttributes.get());
        return Result{};
    });
}

Result ServiceModel::trAttrJson(const std::string& name, const std::string& trId, const std::string& attribute,
                                std::string& json) const {
    return withInstance(name, trId, [&](Device&, Instance& instance) {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(instance.attributes.get(), attribute.c_str());
        if (!value)
            return error(kAttributeNotAvailable, "no attribute " + attribute + " on " + trId);
        json = memberObject(attribute, value);
        return Result{};
    });
}

Result ServiceModel::trMetadataJson(const std::string& name, const std::string& trId, std::string& json) const {
    return withInstance(name, trId, [&](Device&, Instance& instance) {
        json = print(instance.attributes.get());
        return Result{};
    });
}

// Changes an existing attribute of the live set and cannot create one. The write is lost on
// restart unless persistConfig runs first.
Result ServiceModel::setTrAttr(const std::string& name, const std::string& trId, const std::string& attribute,
                               const std::string& value) {
    return withInstance(name, trId, [&](Device&, Instance& instance) {
        cJSON* attributes = instance.attributes.get();
        const cJSON* current = cJSON_GetObjectItemCaseSensitive(attributes, attribute.c_str());
        if (!current)
            return error(kAttributeNotAvailable, "no attribute " + attribute + " on " + trId);
        // Converted before anything is replaced, so a text that does not fit leaves the old value
        // in place.
        JsonPtr converted = convertValue(current, value);
        if (!converted)
            return error(kInvalidValue, "value " + value + " does not fit attribute " + attribute);
        // The tree takes over the new item, hence release(), and frees the old one, so current
        // must not be used after this line.
        cJSON_ReplaceItemInObjectCaseSensitive(attributes, attribute.c_str(), converted.release());
        return Result{};
    });
}

// Discards writes that were not persisted, and works whether the service is up or down. If
// "priority" of GPS_1 goes from 1 to 5 without a persist, it is 1 again afterwards.
Result ServiceModel::restartService(const std::string& name) {
    return withDevice(name, false, [](Device& device) {
        // A restart runs the stored configuration again.
        device.instances = copyInstances(device.stored);
        device.running = true;
        ++device.restarts;
        return Result{};
    });
}

// Only the flag and the counter change; the live attributes survive, so unpersisted writes are
// still there after bringUpService, unlike after a restart.
Result ServiceModel::bringDownService(const std::string& name) {
    return withDevice(name, false, [](Device& device) {
        device.running = false;
        ++device.bringDowns;
        return Result{};
    });
}

Result ServiceModel::bringUpService(const std::string& name) {
    return withDevice(name, false, [](Device& device) {
        device.running = true;
        ++device.bringUps;
        return Result{};
    });
}

// Saves every live instance at once. It needs a running service, so changes cannot be persisted
// between a bring-down and the next start.
Result ServiceModel::persistConfig(const std::string& name) {
    return withDevice(name, true, [](Device& device) {
        device.stored = copyInstances(device.instances);
        ++device.persists;
        return Result{};
    });
}

// Takes back the stored attributes of one time reference, leaving the others, the running flag and
// the counters alone.
Result ServiceModel::updateTrFromConfig(const std::string& name, const std::string& trId) {
    return withInstance(name, trId, [&](Device& device, Instance& instance) {
        for (const Instance& stored : device.stored)
            if (stored.name == trId) {
                // A copy again, so that later writes to the live instance do not reach the stored
                // one.
                instance.attributes = duplicate(stored.attributes.get());
                return Result{};
            }
        return error(kInstanceNotFound, "no stored time reference " + trId);
    });
}

// No clock is changed: the call notes the two times and hands back the preset outcome. The
// returned Result tells whether the device could be reached, while result carries the device's own
// code and is left untouched on failure.
Result ServiceModel::adjustTime(const std::string& name, uint64_t timeReferenceNanos, uint64_t timeKeeperNanos,
                                int32_t& result) {
    return withDevice(name, true, [&](Device& device) {
        // The list grows by one pair per call and is not trimmed, so a long run should leave
        // recording off.
        if (recording_)
            device.adjustments.emplace_back(timeReferenceNanos, timeKeeperNanos);
        result = device.adjustTimeResult;
        return Result{};
    });
}

// Applies to every device of the model; switching it off keeps the pairs already noted.
void ServiceModel::setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

// Works on a stopped service too. The Result is dropped, so an unknown device name is silently
// ignored.
void ServiceModel::setAdjustTimeResult(const std::string& name, int32_t result) {
    withDevice(name, false, [&](Device& device) {
        device.adjustTimeResult = result;
        return Result{};
    });
}

// Takes the lock once for the whole snapshot, so the counters and instances of different devices
// belong to the same moment.
std::string ServiceModel::stateJson() const {
    std::lock_guard lock(mutex_);
    JsonPtr root(cJSON_CreateObject());
    cJSON* devices = cJSON_AddObjectToObject(root.get(), "devices");
    // Writes live and stored instances in the same form, so the two arrays can be compared
    // directly to see what is not yet persisted.
    auto addInstances = [](cJSON* parent, const char* key, const std::vector<Instance>& instances) {
        cJSON* array = cJSON_AddArrayToObject(parent, key);
        for (const Instance& instance : instances) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "name", instance.name.c_str());
            cJSON_AddItemToObject(item, "attributes", cJSON_Duplicate(instance.attributes.get(), 1));
            cJSON_AddItemToArray(array, item);
        }
    };
    for (const auto& [name, device] : devices_) {
        // The pointer is borrowed: the new object already belongs to the root and is freed with
        // it.
        cJSON* item = cJSON_AddObjectToObject(devices, name.c_str());
        cJSON_AddBoolToObject(item, "running", device.running);
        cJSON_AddNumberToObject(item, "restarts", device.restarts);
        cJSON_AddNumberToObject(item, "persists", device.persists);
        cJSON_AddNumberToObject(item, "bringDowns", device.bringDowns);
        cJSON_AddNumberToObject(item, "bringUps", device.bringUps);
        cJSON* adjustments = cJSON_AddArrayToObject(item, "adjustments");
        for (const auto& [ref, keeper] : device.adjustments) {
            // Decimal texts keep all 64 bits.
            cJSON* pair = cJSON_CreateArray();
            cJSON_AddItemToArray(pair, cJSON_CreateString(std::to_string(ref).c_str()));
            cJSON_AddItemToArray(pair, cJSON_CreateString(std::to_string(keeper).c_str()));
            cJSON_AddItemToArray(adjustments, pair);
        }
        addInstances(item, "timeReferences", device.instances);
        addInstances(item, "stored", device.stored);
    }
    return print(root.get());
}

} // namespace tdmsim
