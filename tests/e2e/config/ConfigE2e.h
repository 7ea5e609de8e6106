// Helpers of the device-configuration cases: opening names through the C
// API, the configuration folder's files, the chassis-query stand-in's
// call counts and what opening a configured module gives.
#pragma once

#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "tamsa.h"

namespace confige2e {

// What opening a configured 410 or 220T gives: both module branches open
// their session. The machines put a simulated board behind each module's
// node, and a case that opens a 410 first gives the time-synchronisation
// service a device of the 410's alias (ServiceOf410).
inline constexpr ViStatus kOpenedPxi410 = VI_SUCCESS;
inline constexpr ViStatus kOpenedPxie220t = VI_SUCCESS;

inline constexpr char kConfigDirectory[] = "/var/lib/tamsa";
inline constexpr char kConfigFile[] = "/var/lib/tamsa/tamsa.config";
inline constexpr char kSelectionFile[] = "/var/lib/tamsa/syncConfig.txt";

// tamsa_init, and tamsa_close of what it opened; the status of the open.
inline ViStatus openAndClose(const char* name) {
    ViSession vi = 0;
    const ViStatus status = tamsa_init(name, VI_FALSE, VI_FALSE, &vi);
    if (status == VI_SUCCESS) {
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS) << name;
    }
    return status;
}

// The same, telling whether the session was the print-only one (it prints
// its constructor on standard error).
inline ViStatus openAndClose(const char* name, bool& printOnly) {
    testing::internal::CaptureStderr();
    const ViStatus status = openAndClose(name);
    printOnly = testing::internal::GetCapturedStderr().find("{ SessionDebugPrintOnly") != std::string::npos;
    return status;
}

// The chassis-query stand-in, kept loaded by the test so that its call
// counts add up over the library's loads and unloads. While no new device
// is found, the library opens exactly one chassis-query session per
// configuration build; each alias made for a new module opens one more
// (a simulated device's is numbered without asking).
class ChassisQuery {
public:
    ChassisQuery() : handle_(dlopen("libqxvpxi.so.1", RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ != nullptr) {
            callsTo_ = reinterpret_cast<std::size_t (*)(const char*)>(dlsym(handle_, "sim_vpxiCallsTo"));
            addDevice_ = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
                dlsym(handle_, "sim_vpxiAddDevice"));
        }
    }
    ~ChassisQuery() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    ChassisQuery(const ChassisQuery&) = delete;
    ChassisQuery& operator=(const ChassisQuery&) = delete;

    bool loaded() const { return callsTo_ != nullptr && addDevice_ != nullptr; }
    std::size_t sessionsOpened() const { return callsTo_ != nullptr ? callsTo_("openPXISession") : 0; }

    // Puts the device at the PCI address into the chassis and slot; the
    // builds after it store those numbers for the device.
    void place(uint32_t bus, uint32_t device, uint32_t function, uint32_t chassis, uint32_t slot) const {
        if (addDevice_ != nullptr) {
            addDevice_(bus, device, function, chassis, slot);
        }
    }

private:
    void* handle_;
    std::size_t (*callsTo_)(const char*) = nullptr;
    void (*addDevice_)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
};

// The client library's stand-in, kept loaded by the test: it gives the
// time-synchronisation service a device named by a 410's alias, which the
// timing-card session needs to open.
class ServiceOf410 {
public:
    ServiceOf410() : handle_(dlopen("libqxtdm_clientapi.so.1", RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ != nullptr) {
            loadScenario_ = reinterpret_cast<int32_t (*)(const char*)>(dlsym(handle_, "sim_loadScenario"));
        }
    }
    ~ServiceOf410() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    ServiceOf410(const ServiceOf410&) = delete;
    ServiceOf410& operator=(const ServiceOf410&) = delete;

    bool knows(const std::string& alias) {
        const std::string scenario = R"({"devices":{")" + alias + R"(":{"attributes":{},"timeReferences":[]}}})";
        return loadScenario_ != nullptr && loadScenario_(scenario.c_str()) == 0;
    }

private:
    void* handle_;
    int32_t (*loadScenario_)(const char*) = nullptr;
};

inline bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// An old modification time, which any later write replaces.
inline constexpr time_t kOldTime = 1000000000;

inline void makeOld(const std::string& path) {
    const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline time_t modified(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
}

inline mode_t permissions(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A simulated device as a file of the configuration folder would describe
// it; the serial number tells the devices apart.
inline std::string fakeDevice(const std::string& serialNumber, unsigned bus) {
    return R"({"serialNumber":")" + serialNumber + R"(","pciBusNumber":)" + std::to_string(bus) +
           R"(,"pciDeviceNumber":0,"pciFunctionNumber":0,"pcieLinkWidth":1,"pcieMaxLinkWidth":1,)"
           R"("pciRevision":1,"pcieTransferRate":1,"pcieMaxTransferRate":1,"pciDeviceID":23377,"pciSubsystemID":18})";
}

// The stored devices of a configuration file, by token, in file order.
struct StoredDevice {
    std::string token;
    std::string alias;
    std::string serialNumber;
};

inline std::vector<StoredDevice> storedDevices(const std::string& path = kConfigFile) {
    std::vector<StoredDevice> devices;
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(readFile(path).c_str()), cJSON_Delete);
    const cJSON* stored = cJSON_GetObjectItemCaseSensitive(document.get(), "devices");
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, stored) {
        StoredDevice d;
        d.token = device->string;
        if (const cJSON* alias = cJSON_GetObjectItemCaseSensitive(device, "alias"); cJSON_IsString(alias)) {
            d.alias = alias->valuestring;
        }
        if (const cJSON* serial = cJSON_GetObjectItemCaseSensitive(device, "serial_number"); cJSON_IsString(serial)) {
            d.serialNumber = serial->valuestring;
        }
        devices.push_back(d);
    }
    return devices;
}

// Alias by token.
inline std::map<std::string, std::string> aliases(const std::string& path = kConfigFile) {
    std::map<std::string, std::string> byToken;
    for (const StoredDevice& d : storedDevices(path)) {
        byToken[d.token] = d.alias;
    }
    return byToken;
}

// Whether the bytes are the whole pending copy of a save, as this library
// writes it: a header giving the two lengths, then exactly those bytes.
inline bool holdsASave(const std::string& copy) {
    const std::string start = "tamsa.config pending write 1 ";
    std::size_t oldSize = 0;
    std::size_t textSize = 0;
    int end = 0;
    return copy.compare(0, start.size(), start) == 0 &&
           std::sscanf(copy.c_str() + start.size(), "%zu %zu\n%n", &oldSize, &textSize, &end) == 2 && end > 0 &&
           copy.size() == start.size() + static_cast<std::size_t>(end) + oldSize + textSize;
}

using testprocess::runProgram;

}  // namespace confige2e
