// The time-reference manager of a host other than the local one: each
// operation is one HTTP request to the host's time-synchronisation web
// service, sent through the manager's own HTTP client.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/ExceptionBase.h"
#include "support/iCURL.h"
#include "support/qxerr.h"
#include "tidex/ManagerInterface.h"

namespace qxtidex {

class RemoteManager : public ManagerInterface {
public:
    // Takes the client over (the holder is left empty), initialises it for
    // the host and asks the service for its devices; the device path then
    // names the service's device ("system" may stand for "sync_1").
    RemoteManager(std::unique_ptr<qx::kairon::shared::iCURL>& client, const std::string& host,
                  const std::string& devicePath);
    ~RemoteManager() override;

    int32_t getApiVersion() override;
    bool getSelectedTrId(std::string& trId) override;
    bool getSelectedTrOffsetNanos(int64_t& offsetNanos) override;
    void getTdmAttrJson(const std::string& attribute, std::string& json) override;
    void getTdmMetadataJson(std::string& json) override;
    void getTrAttrJson(const std::string& trId, const std::string& attribute, std::string& json) override;
    void getTrMetadataJson(const std::string& trId, std::string& json) override;
    void setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value) override;
    void restartService() override;
    void bringDownService() override;
    void bringUpService() override;
    void persistConfig() override;
    void updateTrFromConfig(const std::string& trId) override;
    int32_t adjustTime(uint64_t timeReferenceNanos, uint64_t timeKeeperNanos) override;

    // The reply text of a GET of the path below the service's prefix.
    std::string getRemoteJsonResponse(const std::string& path);
    // The text of the reply's "data" object.
    std::string getRemoteJsonData(const std::string& path);

    // Called while the client's exception is being handled: raises the
    // driver's code for an HTTP client code, else throws the caught
    // exception again.
    [[noreturn]] static void translateRemoteError(const qxerr::ExceptionBase& caught, const char* operation);

    const std::string& getDeviceAddress() const noexcept { return deviceAddress; }
    const std::string& getDevicePath() const noexcept { return devicePath; }

private:
    // The one string-valued service attribute reader of getSelectedTrId and
    // getSelectedTrOffsetNanos: false when the value is null.
    bool readStringAttribute(const std::string& name, std::string& value, std::string& json);
    void put(const std::string& path, std::string body, const char* operation);

    std::string deviceAddress;
    std::string devicePath;
    std::unique_ptr<qx::kairon::shared::iCURL> client;
    // The client carries one request at a time; a session used from several
    // threads takes turns here.
    std::mutex requestMutex;
};

// Appends the caught failure (its detail, with its "code") to the array
// "nested_error" of the new status's detail.
void attachNestedError(qxerr_Status* status, const qxerr_Status* caught);

// Every byte but an ASCII letter, a digit, '-', '.', '_' and '~' as "%XX";
// the names "." and ".." have their dots encoded too.
std::string percentEncode(const std::string& name);

} // namespace qxtidex
