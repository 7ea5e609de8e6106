#pragma once

#include "tidex/ApiInterface.h"
#include "tidex/ManagerInterface.h"

namespace qxtidex {

// The local manager: every operation goes to the client library's object
// interface with this manager's session handle.
class Manager : public ManagerInterface {
public:
    // Opens the client library's session on the device path; a failure
    // leaves no manager and finalizes nothing.
    Manager(ApiInterface* api, const std::string& devicePath);
    ~Manager() override;

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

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

protected:
    ApiInterface* api;                // not owned
    qxtdmapi_Handle handle = nullptr; // 0 until initialize succeeded
};

} // namespace qxtidex
