// In-memory model of the time-synchronisation service. The client-library
// stand-in and the web-service stand-in both serve this one model, so tests
// see the same devices, instances and attributes on either path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct cJSON;

namespace tdmsim {

// Codes the service reports; the instance and attribute codes are the ones
// callers of the client library recognise.
inline constexpr int32_t kInstanceNotFound = static_cast<int32_t>(0xBFFA8501u);
inline constexpr int32_t kAttributeNotAvailable = static_cast<int32_t>(0xBFFA8502u);
inline constexpr int32_t kDeviceNotFound = -52006;
inline constexpr int32_t kInvalidValue = static_cast<int32_t>(0xBFFF0078u);

struct Result {
    int32_t code = 0;
    std::string message;
    explicit operator bool() const { return code >= 0; }
};

struct JsonDeleter {
    void operator()(cJSON* item) const;
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

class ServiceModel {
public:
    // The process-wide model; starts with the default scenario.
    static ServiceModel& instance();

    ServiceModel();

    // Replaces every device with those of a scenario; an invalid scenario
    // leaves the model unchanged. Open handles stay open (their device may
    // be gone afterwards).
    Result loadScenario(const std::string& json);
    void loadDefaultScenario();

    // Client sessions on a device path.
    Result open(const std::string& device, uint64_t& handle);
    bool close(uint64_t handle);
    Result deviceOf(uint64_t handle, std::string& device) const;
    size_t liveHandles() const;
    size_t finalizeCount() const;

    std::vector<std::string> deviceNames() const;
    bool hasDevice(const std::string& device) const;

    Result selectedTrId(const std::string& device, bool& selected, std::string& trId) const;
    Result selectedTrOffsetNanos(const std::string& device, bool& selected, int64_t& offsetNanos) const;
    // JSON object text {attribute: value}.
    Result tdmAttrJson(const std::string& device, const std::string& attribute, std::string& json) const;
    Result tdmMetadataJson(const std::string& device, std::string& json) const;
    Result trAttrJson(const std::string& device, const std::string& trId, const std::string& attribute,
                      std::string& json) const;
    Result trMetadataJson(const std::string& device, const std::string& trId, std::string& json) const;
    Result setTrAttr(const std::string& device, const std::string& trId, const std::string& attribute,
                     const std::string& value);
    Result restartService(const std::string& device);
    Result bringDownService(const std::string& device);
    Result bringUpService(const std::string& device);
    Result persistConfig(const std::string& device);
    Result updateTrFromConfig(const std::string& device, const std::string& trId);
    Result adjustTime(const std::string& device, uint64_t timeReferenceNanos, uint64_t timeKeeperNanos,
                      int32_t& result);
    void setAdjustTimeResult(const std::string& device, int32_t result);

    // The state tests look at: per device "running", "restarts", "persists",
    // "bringDowns", "bringUps", "adjustments" ([[ref, keeper], ...], those
    // made while recording was on) and the current and stored instances.
    std::string stateJson() const;
    // Whether adjustTime calls are kept for stateJson; off at first, so that
    // a long run keeps nothing.
    void setRecording(bool on);

private:
    struct Instance {
        std::string name;
        JsonPtr attributes;
    };
    struct Device {
        std::vector<Instance> instances;
        std::vector<Instance> stored;
        JsonPtr serviceAttributes;
        std::string selected;
        int64_t selectedOffsetNanos = 0;
        int32_t adjustTimeResult = 0;
        bool running = true;
        int restarts = 0, persists = 0, bringDowns = 0, bringUps = 0;
        std::vector<std::pair<uint64_t, uint64_t>> adjustments;
    };

    static Result parseDevice(const cJSON* item, Device& device);
    static std::vector<Instance> copyInstances(const std::vector<Instance>& from);
    // Runs the action on the named device under the model's lock.
    template <typename Action>
    Result withDevice(const std::string& name, bool requireRunning, Action action) const;
    template <typename Action>
    Result withInstance(const std::string& name, const std::string& trId, Action action) const;
    static const Instance* findInstance(const Device& device, const std::string& trId);

    mutable std::mutex mutex_;
    std::map<std::string, Device> devices_;
    std::map<uint64_t, std::string> handles_;
    uint64_t nextHandle_ = 0x1000;
    size_t finalizeCount_ = 0;
    bool recording_ = false;
};

} // namespace tdmsim
