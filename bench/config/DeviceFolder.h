// A folder of its own of simulated-device files, for the configuration
// benchmarks: in /dev/shm where there is one, so that reads and saves'
// fsync weigh no more than a tmpfs makes them.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace configbench {

namespace fs = std::filesystem;

// A folder of simulated-device files, removed with all it holds.
class DeviceFolder {
public:
    explicit DeviceFolder(int devices) {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "tamsa-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        path_ = pattern;
        for (int i = 0; i < devices; ++i) {
            std::ofstream(path_ + "/dev" + std::to_string(i) + ".fake")
                << R"({"serialNumber":"F)" << i << R"(","pciBusNumber":)" << i % 256 << R"(,"pciDeviceNumber":)"
                << i / 256 << R"(,"pciFunctionNumber":0,"pcieLinkWidth":1,"pcieMaxLinkWidth":1,"pciRevision":1,)"
                << R"("pcieTransferRate":1,"pcieMaxTransferRate":1,"pciDeviceID":23377,"pciSubsystemID":18})";
        }
    }
    ~DeviceFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    const std::string& path() const { return path_; }
    bool made() const { return !path_.empty(); }

    // Names of another user's: of one file of a device, or links, in the
    // folder opened to every user as a station's is; false where they
    // cannot be made.
    bool addOtherUsersNames(int count, bool links, uid_t user) const {
        if (chmod(path_.c_str(), 01777) != 0) {
            return false;
        }
        const std::string first = path_ + "/u0.fake";
        if (links) {
            if (symlink("dev0.fake", first.c_str()) != 0) {
                return false;
            }
        } else {
            fs::copy_file(path_ + "/dev0.fake", first);
        }
        if (lchown(first.c_str(), user, user) != 0) {
            return false;
        }
        for (int i = 1; i < count; ++i) {
            const std::string name = path_ + "/u" + std::to_string(i) + ".fake";
            if (links ? symlink("dev0.fake", name.c_str()) != 0 || lchown(name.c_str(), user, user) != 0
                      : link(first.c_str(), name.c_str()) != 0) {
                return false;
            }
        }
        return true;
    }

    // Everything but the device files goes: the next pass finds every
    // device new.
    void forgetDevices() const {
        for (const auto& entry : fs::directory_iterator(path_)) {
            if (entry.path().extension() != ".fake") {
                fs::remove(entry.path());
            }
        }
    }

private:
    std::string path_;
};

}  // namespace configbench
