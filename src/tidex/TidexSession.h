// The session on the time-synchronisation service itself: "system" or a
// "sync://" resource name. It owns one manager and asks it anew on every
// operation; it keeps no other state and takes no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/Session.h"
#include "tidex/ManagerInterface.h"

namespace tamsa {

class TidexSession : public Session {
public:
    explicit TidexSession(std::unique_ptr<qxtidex::ManagerInterface>&& manager) noexcept;
    ~TidexSession() override;

    // The local manager for the hosts "localhost" and "127.0.0.1", the
    // remote one otherwise. A missing client library or function is
    // reported as tamsaerr_libLoadFailure.
    static std::unique_ptr<qxtidex::ManagerInterface> createTidexManager(const std::string& resourceName);

    void getAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean* value) override;
    void persistConfig() override;
    void getTime(ViUInt32* timeSeconds, ViUInt32* timeNanoseconds, ViUInt16* timeFractionalNanoseconds) override;
    void getTimeReferenceNames(std::string& valueString) override;
    void adjustTimeBeta(ViUInt64 timeReferenceNanos, ViUInt64 timeKeeperNanos) override;
    void setAttributeViString(ViConstString activeItem, ViAttr attribute, ViConstString value) override;
    void getAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32* value) override;
    void setAttributeViBoolean(ViConstString activeItem, ViAttr attribute, ViBoolean value) override;
    void setAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64 value) override;
    void setAttributeViInt32(ViConstString activeItem, ViAttr attribute, ViInt32 value) override;
    void reset() override;
    void getAttributeViReal64(ViConstString activeItem, ViAttr attribute, ViReal64* value) override;
    void getAttributeViString(ViConstString terminalName, ViAttr attribute, std::string& valueString) override;
    void start8021AS() override;
    void stop8021AS() override;
    void setTimeReferenceFreeRunning() override;
    void stop1588() override;
    void setTimeReference1588OrdinaryClock() override;
    void setTimeReference8021AS() override;
    void start1588() override;

    virtual void bringDownService();
    virtual void bringUpService();

    // The instance names the service runs, in its order.
    std::vector<std::string> getAllTimeReferences();
    // The empty text when nothing is selected.
    std::string getSelectedTrId();
    // 0.0 when nothing is selected.
    double getSelectedTrOffsetSeconds();
    double getSelectedTrOffsetNanos();
    void getTrMetadataJson(const std::string& trId, std::string& json);
    void setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value);

    // The instance's type name (empty when the service reports it null);
    // the selected instance's, or empty when nothing is selected.
    std::string getTrType(const std::string& trId);
    std::string getSelectedTrType();

    // One member of a reply; tamsaerr_trAttrNotFound when it is absent, the
    // output unchanged when it is null.
    static void getAttrFromJson(const std::string& json, const std::string& key, std::string& value);
    static void getAttrFromJson(const std::string& json, const std::string& key, int32_t& value);
    static void getAttrFromJson(const std::string& json, const std::string& key, bool& value);
    static void getAttrFromJson(const std::string& json, const std::string& key, uint64_t& value);
    void getTrAttr(const std::string& trId, const std::string& key, std::string& value);
    void getTrAttr(const std::string& trId, const std::string& key, int32_t& value);
    void getTrAttr(const std::string& trId, const std::string& key, bool& value);
    // A member the service reports in nanoseconds, in seconds; 0.0 while
    // the service has no value for it.
    double getTrAttrSecondsFromNanos(ViConstString activeItem, const std::string& key);

    // Protocol control over all instances, in the service's order.
    void enableTimeReferenceType(const std::string& type, const std::string& otherType, bool setPriority,
                                 bool touchOthers);
    void disableTimeReferenceType(const std::string& type);

protected:
    std::unique_ptr<qxtidex::ManagerInterface> manager;
};

// A new time-reference session on the resource name, owned by the caller.
std::unique_ptr<TidexSession> createTidexSession(const char* resourceName);

} // namespace tamsa
