/*
 * Maps the manager's operations to HTTP requests on a remote host's service and its JSON replies
 * back to values. The constructor prepares the client and settles the device name that later
 * request paths begin with. Reads pass through getRemoteJsonData, which unwraps the reply, to
 * getRemoteJsonResponse; writes go through put. These two senders share the client, take turns on
 * requestMutex and hand failures to translateRemoteError, which swaps HTTP client codes for driver
 * codes and nests the original failure. Operations without a remote form raise at once and send
 * nothing.
 */
#include "tidex/RemoteManager.h"

#include <boost/lexical_cast.hpp>

#include <utility>
#include <vector>

#include "support/CppJson.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"
#include "support/lumo.h"
#include "tidex/TidexUri.h"
#include "tidex/jsonHelperFunctions.h"
#include <tamsa.h>

namespace qxtidex {

namespace curl = qx::kairon::shared;

namespace {

const char* const kPrefix = "tamsawebs";
const char* const kMediaType = "vnd.qx.sync.v1/json; charset=utf-8";
constexpr int32_t kTimeoutInMS = 5000;

// Both ranges include their ends, and First is the numerically lower end: for errors that is
// -411399, the one farther from zero. The warning range is the same span with positive sign.
constexpr int32_t kClientCodeFirst = -411399;
constexpr int32_t kClientCodeLast = -411350;
constexpr int32_t kClientWarningFirst = 411350;
constexpr int32_t kClientWarningLast = 411399;

const char* const kParseDataMessage = "Failed to parse data from a remote device.";

// The member of that name (ASCII case ignored), or NULL; a text that is
// not JSON, and a top level that is not an object, fail as the JSON
// helpers fail.
const cJSON* findMember(const CppJson& document, const char* name) {
    // The member returned points into the document's tree, so the document has to stay alive while
    // the member is in use.
    cJSONUtils::requireObject(document.get());
    return cJSON_GetObjectItem(document.get(), name);
}

// The text after the entry's second "/", or the whole entry when it has
// fewer than two.
std::string remoteDeviceName(const std::string& entry) {
    // For example "a/b/c" gives "c" and "a/b/c/d" gives "c/d", while "a/b" comes back whole. A
    // leading slash counts as the first one, so "/a/b" gives "b".
    const size_t first = entry.find('/');
    if (first == std::string::npos)
        return entry;
    const size_t second = entry.find('/', first + 1);
    if (second == std::string::npos)
        return entry;
    return entry.substr(second + 1);
}

// The grower keeps the pointer to the status, so it must be built for the very record whose text
// is being extended.
lumo_Grower growerOf(qxerr_Status* status) { return {qxerr_growJsonCallback, status}; }

} // namespace

std::string percentEncode(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    // A segment "." or ".." would be dropped, or step up to the parent,
    // when the HTTP library normalises the address; encoded it stays a name.
    const bool dotSegment = name == "." || name == "..";
    std::string encoded;
    encoded.reserve(name.size());
    for (const char c : name) {
        // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed,
        // and the shift below would index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || (byte == '.' && !dotSegment) ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            // The high half comes first: "/" is 0x2F, so 2 and 15 select "2" and "F" and give
            // "%2F". A slash inside a name therefore cannot split it into two path segments.
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

void attachNestedError(qxerr_Status* status, const qxerr_Status* caught) {
    // The work is done on a merged copy, so the caught status stays as it was and can still be
    // reported or thrown again.
    qxerr_Status copy = QXERR_STATUS_INIT;
    bool allWritten = false;
    qxerr_mergeStatus(&copy, caught, &allWritten);
    if (allWritten && copy.json != nullptr && copy.json[0] != '\0') {
        bool complete = true;
        // A "code" already present in the detail is kept; otherwise the caught status's own code
        // is added, so that the nested entry tells which failure it was.
        if (lumo_findMember(copy.json, "code") == nullptr) {
            char* end = qxerr_reserveJson(&copy, 0);
            complete = end != nullptr && lumo_addInt(end, "code", caught->code, growerOf(&copy)) != nullptr;
        }
        // An entry whose code could not be written is dropped whole. Here and below a failed step
        // only leaves the nested detail out; the new status still gets raised with its own code.
        const std::string nested = complete ? std::string(copy.json) : std::string();
        if (!nested.empty() && status->json != nullptr) {
            // An existing array gets the entry appended and a missing one is created around it. A
            // "nested_error" member that is not an array is left alone and the entry is not added.
            const char* array = lumo_findMember(status->json, "nested_error");
            if (array != nullptr && *array == '[') {
                // The record's buffer is ours, so the scanner's position may be
                // written through.
                char* end = const_cast<char*>(lumo_findContainerEnd(array));
                if (end != nullptr)
                    lumo_addRawJson(end, nullptr, nested, growerOf(status));
            } else if (array == nullptr) {
                char* end = qxerr_reserveJson(status, 0);
                char* inside = end != nullptr ? lumo_beginArray(end, "nested_error", growerOf(status)) : nullptr;
                if (inside != nullptr)
                    lumo_addRawJson(inside, nullptr, nested, growerOf(status));
            }
        }
    }
    copy.reallocJson(&copy, 0);
}

// Picks the driver's code by the range of the caught one: -411360 becomes a communication failure,
// 411360 the in-progress warning, and a code outside both ranges goes on unchanged. The raises sit
// inside a try block so that one handler can attach the caught failure to whichever was chosen.
void RemoteManager::translateRemoteError(const qxerr::ExceptionBase& caught, const char* operation) {
    const int32_t code = caught.code();
    try {
        // Tested before the range, so that "not found" keeps its own driver code even if its
        // number lies within the range.
        if (code == curl::kNetworkClientNotFoundError)
            TAMSA_RAISE(tamsaerr_remoteDeviceResourceNotFound).add("function", operation).raise();
        if (code >= kClientCodeFirst && code <= kClientCodeLast)
            TAMSA_RAISE(tamsaerr_remoteDeviceCommunicationFailure).add("function", operation).raise();
        if (code >= kClientWarningFirst && code <= kClientWarningLast)
            TAMSA_RAISE(tamsaerr_warn_networkClientInProgress).add("func", operation).raise();
    } catch (qxerr::Exception& translated) {
        attachNestedError(&translated.status, &caught.status);
        // The exception was caught by reference, so the one thrown on carries the nested detail
        // just attached.
        throw;
    }
    // Outside the inner handler this throws the exception the caller is handling. Called with none
    // being handled, it would end the program.
    throw;
}

// Succeeds only if the service lists exactly one device and its name fits the requested path. On
// failure the client is destroyed with the half-built manager, and the caller's holder is already
// empty.
RemoteManager::RemoteManager(std::unique_ptr<curl::iCURL>& httpClient, const std::string& host,
                             const std::string& path)
    : deviceAddress(host), devicePath(path), client(std::move(httpClient)) {
    try {
        client->initialize("http://" + tamsa::bracketIpv6Host(deviceAddress), kPrefix, kTimeoutInMS);
        client->setMediaType(kMediaType);
    } catch (const qxerr::ExceptionBase& e) {
        translateRemoteError(e, "RemoteManager");
    }

    // Needs the client's address and media type set above. It stands outside the try block because
    // getRemoteJsonResponse translates its own errors.
    const CppJson reply(getRemoteJsonResponse("devices"));
    const cJSON* devices = findMember(reply, "devices");
    if (devices == nullptr)
        TAMSA_RAISE(tamsaerr_rsrcUnavailable)
            .add("message", "Failed to parse the list of supported devices from the remote target.")
            .add("deviceAddress", deviceAddress)
            .raise();
    std::vector<std::string> names;
    // A null list counts as empty and ends in the "is empty" error below, whereas a missing member
    // has already raised the parse error.
    if (!cJSONUtils::isNull(devices)) {
        cJSONUtils::requireArray(devices);
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, devices) {
            names.push_back(cJSONUtils::getString(entry));
        }
    }
    if (names.empty())
        TAMSA_RAISE(tamsaerr_rsrcUnavailable)
            .add("message", "The list of supported devices from the remote target is empty.")
            .add("deviceAddress", deviceAddress)
            .raise();
    if (names.size() > 1)
        TAMSA_RAISE(tamsaerr_featureNotSupported).add("message", "Multiple devices are not currently supported").raise();

    const std::string remoteName = remoteDeviceName(names.front());
    // With a service device "a/b/sync_1" both "sync_1" and "system" are accepted; if it were
    // "a/b/sync_2", "system" would be refused.
    if (remoteName != devicePath && !(devicePath == "system" && remoteName == "sync_1"))
        TAMSA_RAISE(tamsaerr_remoteDeviceResourceNotFound)
            .add("message", "The specified path is not supported on the remote device.")
            .add("deviceAddress", deviceAddress)
            .add("deviceName", devicePath)
            .add("remoteDeviceName", remoteName)
            .raise();
    // From here on requests use the service's own name, so a manager opened as "system" asks for
    // "sync_1".
    devicePath = remoteName;
}

RemoteManager::~RemoteManager() = default;

std::string RemoteManager::getRemoteJsonResponse(const std::string& path) {
    try {
        // The lock lives inside the try block, so it is released before the handler builds the
        // translated error.
        std::lock_guard<std::mutex> lock(requestMutex);
        return client->get(path);
    } catch (const qxerr::ExceptionBase& e) {
        translateRemoteError(e, "getRemoteJsonResponse");
    }
}

std::string RemoteManager::getRemoteJsonData(const std::string& path) {
    const CppJson reply(getRemoteJsonResponse(path));
    const cJSON* data = findMember(reply, "data");
    if (data == nullptr)
        TAMSA_RAISE(tamsaerr_rsrcUnavailable)
            .add("message", kParseDataMessage)
            .add("deviceAddress", deviceAddress)
            .add("resourceUri", path)
            .raise();
    // A null or other non-object "data" raises here, so callers can rely on receiving the text of
    // an object.
    cJSONUtils::requireObject(data);
    // The inner object is printed anew: {"data":{"x":"1"}} yields {"x":"1"}, and whitespace may
    // differ from the reply.
    return cJSONUtils::printUnformatted(data);
}

void RemoteManager::put(const std::string& path, std::string body, const char* operation) {
    try {
        std::lock_guard<std::mutex> lock(requestMutex);
        client->put(path, body);
    } catch (const qxerr::ExceptionBase& e) {
        translateRemoteError(e, operation);
    }
}

int32_t RemoteManager::getApiVersion() {
    static constexpr char key[] = "apiVersion";
    std::string json;
    getTdmAttrJson(key, json);
    std::string text;
    if (!tamsa::getValueString(json, key, text))
        TAMSA_RAISE(tamsaerr_rsrcUnavailable)
            .add("message", kParseDataMessage)
            .add("deviceAddress", deviceAddress)
            .raise();
    try {
        // The whole text must be a number that fits: "12" gives 12, while "1.2" or "12 " raises
        // the read failure.
        return boost::lexical_cast<int32_t>(text);
    } catch (const boost::bad_lexical_cast&) {
        TAMSA_RAISE(tamsaerr_readFailure)
            .add("message", "Failed to cast a string representation of apiVersion to int.")
            .raise();
    }
}

// Separates three outcomes: a missing member or one that is not a string raises, null returns
// false with value untouched, and a string returns true. The json received is handed out as well,
// so that a caller can quote it in its own errors.
bool RemoteManager::readStringAttribute(const std::string& name, std::string& value, std::string& json) {
    getTdmAttrJson(name, json);
    const CppJson document(json);
    const cJSON* member = findMember(document, name.c_str());
    if (member == nullptr)
        TAMSA_RAISE(tamsaerr_trAttrNotFound)
            .add("message", kParseDataMessage)
            .add("deviceAddress", deviceAddress)
            .add("desiredJsonKey", name)
            .addRaw("jsonReceived", json)
            .raise();
    if (cJSONUtils::isNull(member))
        return false;
    try {
        value = cJSONUtils::getString(member);
    } catch (const qxerr::ExceptionBase& e) {
        // The new error replaces the JSON helper's, whose code survives as "originalErrorCode".
        TAMSA_RAISE(tamsaerr_trAttrNotFound)
            .add("message", "Failed to parse JSON value as a string.")
            .add("originalErrorCode", e.code())
            .add("deviceAddress", deviceAddress)
            .add("desiredJsonKey", name)
            .addRaw("jsonReceived", json)
            .raise();
    }
    return true;
}

bool RemoteManager::getSelectedTrId(std::string& trId) {
    std::string value;
    std::string json;
    if (!readStringAttribute("selectedTrId", value, json))
        return false;
    // Assigned only after a successful read, which keeps the caller's text unchanged when nothing
    // is selected or the read raises.
    trId = value;
    return true;
}

bool RemoteManager::getSelectedTrOffsetNanos(int64_t& offsetNanos) {
    static constexpr char key[] = "selectedTrOffsetNanos";
    std::string value;
    std::string json;
    if (!readStringAttribute(key, value, json))
        return false;
    try {
        // The offset arrives as text and may be negative: "-37" gives -37. Text that is not wholly
        // a number, or exceeds 64 bits, raises, and offsetNanos keeps its earlier value.
        offsetNanos = boost::lexical_cast<int64_t>(value);
    } catch (const boost::bad_lexical_cast&) {
        TAMSA_RAISE(tamsaerr_trAttrNotFound)
            .add("message", "Failed to cast a string representation of selectedTrOffsetNanos to int64_t.")
            .add("deviceAddress", deviceAddress)
            .add("desiredJsonKey", key)
            .addRaw("jsonReceived", json)
            .raise();
    }
    return true;
}

void RemoteManager::getTdmAttrJson(const std::string& attribute, std::string& json) {
    // A service attribute is asked for in the query, as in "sync_1?attribute=selectedTrId",
    // whereas a TR's attribute is a path segment. Name and attribute are encoded separately so
    // that the "?" and "=" between them keep their meaning.
    json = getRemoteJsonData(percentEncode(devicePath) + "?attribute=" + percentEncode(attribute));
}

void RemoteManager::getTdmMetadataJson(std::string& json) { json = getRemoteJsonData(percentEncode(devicePath)); }

void RemoteManager::getTrAttrJson(const std::string& trId, const std::string& attribute, std::string& json) {
    // Each part is encoded before joining, so only the slashes added here separate segments: TR
    // "A/B" with attribute "x" gives "sync_1/A%2FB/x".
    json = getRemoteJsonData(percentEncode(devicePath) + "/" + percentEncode(trId) + "/" + percentEncode(attribute));
}

void RemoteManager::getTrMetadataJson(const std::string& trId, std::string& json) {
    json = getRemoteJsonData(percentEncode(devicePath) + "/" + percentEncode(trId));
}

void RemoteManager::setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value) {
    const std::string path = percentEncode(devicePath) + "/" + percentEncode(trId) + "/" + percentEncode(attribute);
    // For attribute "x" and value "5" the body is {"version":1,"data":{"x":"5"}}. The value is
    // sent as a JSON string even if it looks like a number, and the attribute is percent-encoded
    // in the path but not here.
    CppJson body(cJSONUtils::createObject());
    cJSONUtils::addItemToObject(body.get(), "version", cJSONUtils::createNumber(int32_t{1}));
    cJSON* data = cJSONUtils::createObject();
    cJSONUtils::addItemToObject(body.get(), "data", data);
    cJSONUtils::addItemToObject(data, attribute.c_str(), cJSONUtils::createString(value));
    put(path, cJSONUtils::printUnformatted(body.get()), "setTrAttr");
}

void RemoteManager::restartService() {
    TAMSA_RAISE(tamsaerr_featureNotSupported)
        .add("message", "Restarting the service remotely is not currently supported.")
        .raise();
}

void RemoteManager::bringDownService() {
    TAMSA_RAISE(tamsaerr_featureNotSupported)
        .add("message", "Bringing down the service remotely is not currently supported.")
        .raise();
}

void RemoteManager::bringUpService() {
    TAMSA_RAISE(tamsaerr_featureNotSupported)
        .add("message", "Bringing up the service remotely is not currently supported.")
        .raise();
}

// The path alone carries the request; the body is empty.
void RemoteManager::persistConfig() { put(percentEncode(devicePath) + "/persist", std::string(), "persistConfig"); }

// Raises the resource-unavailable code, unlike the three service operations above, which raise
// feature-not-supported.
void RemoteManager::updateTrFromConfig(const std::string& trId) {
    TAMSA_RAISE(tamsaerr_rsrcUnavailable)
        .add("message", "Restarting a TR remotely is not currently supported.")
        .add("trId", trId)
        .raise();
}

// Raises rather than returning a non-zero status, so a caller that only checks the result does not
// see this failure there.
int32_t RemoteManager::adjustTime(uint64_t, uint64_t) {
    TAMSA_RAISE(tamsaerr_rsrcUnavailable).add("message", "Remote adjustTime() calls are not currently supported.").raise();
}

} // namespace qxtidex
