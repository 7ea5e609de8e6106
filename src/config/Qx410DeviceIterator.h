#pragma once

// The 410 and 410H timing boards among the entries of the timing card's
// sysfs class directory. Each board's properties are read once into a JSON
// object when it becomes current; entries that are no 410, or whose device
// id cannot be read, are passed over. A board some file of which cannot be
// read whole is current all the same, and every property read and its
// token fail as that file did. The walk never fails.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "config/JsonPropertiesDeviceIterator.h"

struct DirCursor;
struct DirFile;

namespace tamsacfx {

class Qx410DeviceIterator : public JsonPropertiesDeviceIterator {
public:
    // The class directory, normally kSysfsClassDirectory; a folder that
    // cannot be opened is an empty walk.
    explicit Qx410DeviceIterator(std::string classDirectory);
    ~Qx410DeviceIterator() override;
    Qx410DeviceIterator(const Qx410DeviceIterator&) = delete;
    Qx410DeviceIterator& operator=(const Qx410DeviceIterator&) = delete;

    // The device group reads through these too.
    void getBusStringProperty(const char* name, std::string& value) override;
    void getBusU32Property(const char* name, uint32_t& value) override;
    // "/dev/" + the entry name.
    std::string getInterfacePath() override;
    // PCI:VEN_vvvv&DEV_dddd&SUBSYS_ssssiiii&REV_rr/ + slot path, hexadecimal
    // digits in lower case.
    std::string getPersistentToken() override;
    // The entry name.
    std::string getDeviceMatchingToken() override;
    void next() override;
    bool atEnd() override;

private:
    void readCurrent();
    bool accept(const std::string& entry);
    CppJson readProperties(const std::string& entry, uint32_t deviceId) const;
    // Throws what the current board's files failed with.
    void requireWhole() const;

    std::string classDirectory;
    std::unique_ptr<DirCursor> cursor;
    std::unique_ptr<DirFile> entry;
    bool finished;
    std::exception_ptr unreadable;
};

}  // namespace tamsacfx
