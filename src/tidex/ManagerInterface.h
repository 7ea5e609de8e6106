// The time-reference session's only way to the time-synchronisation
// service: local over the client library, or remote over HTTP.
#pragma once

#include <cstdint>
#include <string>

namespace qxtidex {

class ManagerInterface {
public:
    virtual ~ManagerInterface() = default;

    virtual int32_t getApiVersion() = 0;
    // false when nothing is selected; trId is then left as it was.
    virtual bool getSelectedTrId(std::string& trId) = 0;
    virtual bool getSelectedTrOffsetNanos(int64_t& offsetNanos) = 0;
    // An object whose member named like the attribute holds its value.
    virtual void getTdmAttrJson(const std::string& attribute, std::string& json) = 0;
    virtual void getTdmMetadataJson(std::string& json) = 0;
    virtual void getTrAttrJson(const std::string& trId, const std::string& attribute, std::string& json) = 0;
    virtual void getTrMetadataJson(const std::string& trId, std::string& json) = 0;
    virtual void setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value) = 0;
    virtual void restartService() = 0;
    virtual void bringDownService() = 0;
    virtual void bringUpService() = 0;
    virtual void persistConfig() = 0;
    virtual void updateTrFromConfig(const std::string& trId) = 0;
    // 0 is success; any other value is a status code the caller raises.
    virtual int32_t adjustTime(uint64_t timeReferenceNanos, uint64_t timeKeeperNanos) = 0;
};

} // namespace qxtidex
