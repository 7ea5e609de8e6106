#include "tidex/TidexSession.h"

#include <utility>

#include "support/CppJson.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"
#include "tidex/DynlibApi.h"
#include "tidex/Manager.h"
#include "tidex/RemoteManagerFactory.h"
#include "tidex/TidexUri.h"
#include "tidex/dynlib/TdmClientLibrary.h"
#include "tidex/jsonHelperFunctions.h"
#include <tamsa.h>

namespace tamsa {

namespace {

// The code with which the run-time loader reports a missing library or
// function.
constexpr int32_t kLoaderFailure = -52005;

constexpr uint64_t kNanosPerSecond = 1000000000u;

// The local manager as the factory builds it: it owns its object interface
// and keeps the loaded client library alive.
class ManagerAdapter : public qxtidex::Manager {
public:
    ManagerAdapter(std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> library,
                   std::unique_ptr<qxtidex::DynlibApi>& api, const std::string& devicePath)
        : Manager(api.get(), devicePath), library(std::move(library)), ownedApi(std::move(api)) {}

    // The handle is finalized while the object interface and the library
    // still exist, and only once.
    ~ManagerAdapter() override {
        if (handle) {
            api->finalize(handle);
            handle = nullptr;
        }
        ownedApi.reset();
        library.reset();
    }

private:
    std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> library;
    std::unique_ptr<qxtidex::DynlibApi> ownedApi;
};

template <typename T>
void requireOutput(T* output) {
    if (!output)
        TAMSA_RAISE(tamsaerr_invParameter)
            .add("message", "Encountered missing parameter needed for task completion.")
            .add("value", "NULL")
            .raise();
}

} // namespace

TidexSession::TidexSession(std::unique_ptr<qxtidex::ManagerInterface>&& manager) noexcept
    : manager(std::move(manager)) {}

TidexSession::~TidexSession() = default;

std::unique_ptr<qxtidex::ManagerInterface> TidexSession::createTidexManager(const std::string& resourceName) {
    TidexUri uri(resourceName);
    try {
        const std::string host = uri.getHost();
        const std::string devicePath = uri.getName();
        if (host == "localhost" || host == "127.0.0.1") {
            std::shared_ptr<qxtidex::dynlib::TdmClientLibrary> library = qxtidex::dynlib::loadTdmClientLibrary();
            auto api = std::make_unique<qxtidex::DynlibApi>(&library->interface());
            return std::make_unique<ManagerAdapter>(library, api, devicePath);
        }
        return createRemoteManager(host, devicePath);
    } catch (const qxerr::ExceptionBase& e) {
        if (e.code() != kLoaderFailure)
            throw;
    }
    TAMSA_RAISE(tamsaerr_libLoadFailure).add("func", "createTidexManager").raise();
}

std::unique_ptr<TidexSession> createTidexSession(const char* resourceName) {
    std::unique_ptr<qxtidex::ManagerInterface> manager = TidexSession::createTidexManager(resourceName);
    return std::make_unique<TidexSession>(std::move(manager));
}

void TidexSession::persistConfig() { manager->persistConfig(); }

void TidexSession::reset() { manager->restartService(); }

void TidexSession::bringDownService() { manager->bringDownService(); }

void TidexSession::bringUpService() { manager->bringUpService(); }

void TidexSession::getTime(ViUInt32* timeSeconds, ViUInt32* timeNanoseconds, ViUInt16* timeFractionalNanoseconds) {
    requireOutput(timeSeconds);
    requireOutput(timeNanoseconds);
    requireOutput(timeFractionalNanoseconds);
    // Nothing to destroy: an exit handler may still read the time.
    static constexpr char key[] = "epochOffsetInNsec";
    std::string json;
    manager->getTdmAttrJson(key, json);
    std::string text;
    if (!getValueString(json, key, text))
        TAMSA_RAISE(tamsaerr_trAttrNotFound)
            .add("message", "Failed to parse attribute from Tidex metadata.")
            .add("json", json)
            .add("key", key)
            .raise();
    const uint64_t nanos = parseDecimalUInt64(text);
    const uint64_t seconds = nanos / kNanosPerSecond;
    // A negative offset wrapped modulo 2^64 would pass as a plausible time;
    // it is out of range like any other.
    const bool negative = text.front() == '-' && nanos != 0;
    if (negative || seconds > 4294967295u)
        TAMSA_RAISE(tamsaerr_overflow).add("func", "getTime").raise();
    *timeSeconds = static_cast<ViUInt32>(seconds);
    *timeNanoseconds = static_cast<ViUInt32>(nanos % kNanosPerSecond);
    *timeFractionalNanoseconds = 0;
}

void TidexSession::adjustTimeBeta(ViUInt64 timeReferenceNanos, ViUInt64 timeKeeperNanos) {
    const int32_t retVal = manager->adjustTime(timeReferenceNanos, timeKeeperNanos);
    if (retVal != 0)
        TAMSA_RAISE(retVal).add("message", "Adjust Time call failed").raise();
}

std::vector<std::string> TidexSession::getAllTimeReferences() {
    static constexpr char key[] = "allTimeReferences";
    std::string json;
    manager->getTdmAttrJson(key, json);
    CppJson root(cJSONUtils::parse(json));
    cJSONUtils::requireObject(root.get());
    const cJSON* member = cJSONUtils::getObjectItem(root.get(), key);
    std::vector<std::string> names;
    // A value without children (a string, a number, null, an empty array)
    // lists nothing.
    if (member->child == nullptr)
        return names;
    cJSONUtils::requireArray(member);
    // One walk along the elements: reading them by index would start from
    // the first element each time, quadratic in the number of instances.
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, member) names.push_back(cJSONUtils::getString(element));
    return names;
}

void TidexSession::getTimeReferenceNames(std::string& valueString) {
    std::string joined;
    for (const std::string& name : getAllTimeReferences())
        joined += name + ",";
    if (!joined.empty())
        joined.pop_back();
    valueString = joined;
}

std::string TidexSession::getSelectedTrId() {
    std::string trId;
    return manager->getSelectedTrId(trId) ? trId : std::string();
}

double TidexSession::getSelectedTrOffsetSeconds() {
    int64_t offset = 0;
    return manager->getSelectedTrOffsetNanos(offset) ? static_cast<double>(offset) / 1000000000.0 : 0.0;
}

double TidexSession::getSelectedTrOffsetNanos() {
    int64_t offset = 0;
    return manager->getSelectedTrOffsetNanos(offset) ? static_cast<double>(offset) : 0.0;
}

void TidexSession::getTrMetadataJson(const std::string& trId, std::string& json) {
    manager->getTrMetadataJson(trId, json);
}

void TidexSession::setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value) {
    manager->setTrAttr(trId, attribute, value);
}

} // namespace tamsa
