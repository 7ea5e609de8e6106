// Arbitrary configuration-file text through one load-merge-save pass with a
// table iterator and the generic providers. A pass either fails with one of
// the configuration's own failures and leaves the file as it was, or
// succeeds with a consistent snapshot and a file that a second pass reads
// back as its own result without rewriting it.
#include <stdlib.h>
#include <unistd.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/AliasAttributeProvider.h"
#include "config/CompositeAttributeProvider.h"
#include "config/Configuration.h"
#include "config/ConfigurationData.h"
#include "config/DeviceEntry.h"
#include "config/DeviceIteratorInterface.h"
#include "config/DeviceMatchingTokenAttributeProvider.h"
#include "config/InterfacePathAttributeProvider.h"
#include "config/IsSimulatedAndIsPresentAttributeProvider.h"
#include "config/LockableFile.h"
#include "config/PXIAttributeProvider.h"
#include "config/SerialNumberAttributeProvider.h"
#include "config/SimpleAliasFactory.h"
#include "support/ExceptionBase.h"
#include "support/qxsdbg.h"

namespace {

// Two devices the file may already hold: tokens that differ only in case.
class TwoDevices : public qxjsonconfig::DeviceIteratorInterface {
public:
    void getBusStringProperty(const char*, std::string& value) override { value = "s"; }
    void getBusU32Property(const char*, uint32_t& value) override { value = position_ + 1; }
    void getDeviceStringProperty(const char*, std::string& value) override { value = "serial"; }
    void getDeviceU32Property(const char*, uint32_t& value) override { value = 1; }
    std::string getInterfacePath() override { return "/dev/x"; }
    std::string getPersistentToken() override { return position_ == 0 ? "PCI:VEN_AB" : "PCI:VEN_ab"; }
    std::string getDeviceMatchingToken() override { return "m"; }
    void next() override { ++position_; }
    bool atEnd() override { return position_ >= 2; }

private:
    uint32_t position_ = 0;
};

struct Providers {
    Providers() : aliases("Sync"), alias(&aliases), pxi(nullptr)
    {
        for (qxjsonconfig::AttributeProviderInterface* p :
             std::initializer_list<qxjsonconfig::AttributeProviderInterface*>{&alias, &serial, &present, &path, &pxi,
                                                                              &matching}) {
            composite.addProvider(p);
        }
    }
    qxjsonconfig::SimpleAliasFactory aliases;
    qxjsonconfig::AliasAttributeProvider alias;
    qxjsonconfig::SerialNumberAttributeProvider serial;
    qxjsonconfig::IsSimulatedAndIsPresentAttributeProvider present;
    qxjsonconfig::InterfacePathAttributeProvider path;
    qxjsonconfig::PXIAttributeProvider pxi;
    qxjsonconfig::DeviceMatchingTokenAttributeProvider matching;
    qxjsonconfig::CompositeAttributeProvider composite;
};

std::string& folderPath()
{
    static std::string folder;
    return folder;
}

const std::string& filePath()
{
    static const std::string path = folderPath() + "/tamsa.config";
    return path;
}

void removeFolder()
{
    std::remove(filePath().c_str());
    // A save cut short leaves its pending copy beside the file.
    std::remove((filePath() + ".new").c_str());
    rmdir(folderPath().c_str());
}

std::string readFile()
{
    std::ifstream in(filePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool knownCode(int32_t code)
{
    switch (code) {
    case -52004: // not an object, wrong type
    case -52005: // not JSON
    case -52006: // a member missing
    case -52013: // a token stored twice
    case static_cast<int32_t>(0xBFFA917D):
    case static_cast<int32_t>(0xBFFA917E):
        return true;
    default:
        return false;
    }
}

// Every entry addresses its token's members, found byte for byte.
void checkSnapshot(const qxjsonconfig::ConfigurationData& data)
{
    const std::unique_ptr<const qxjsonconfig::ConfigurationData> copy(data.clone());
    for (const qxjsonconfig::ConfigurationData* snapshot : {&data, copy.get()}) {
        const char* previous = nullptr;
        for (const auto& [token, entry] : snapshot->entries()) {
            if (previous != nullptr && std::strcmp(previous, token) >= 0) {
                abort();
            }
            previous = token;
            if (entry->getJson(1) != cJSON_GetObjectItemCaseSensitive(snapshot->getJson(1), token) ||
                entry->getJson(0) != cJSON_GetObjectItemCaseSensitive(snapshot->getJson(0), token)) {
                abort();
            }
        }
        // A device the providers cannot take beside what the file holds is
        // left out of the pass; one that is there is found by its own token
        // alone, never by the other's.
        for (const char* token : {"PCI:VEN_AB", "PCI:VEN_ab"}) {
            const qxjsonconfig::DeviceEntry* entry = snapshot->find(token);
            if (entry != nullptr && entry->getJson(1) != cJSON_GetObjectItemCaseSensitive(snapshot->getJson(1), token)) {
                abort();
            }
        }
    }
}

// One pass; true when it succeeded.
bool pass()
{
    Providers providers;
    qxjsonconfig::LockableFile file(filePath().c_str(), false);
    TwoDevices devices;
    try {
        qxjsonconfig::Configuration configuration(file, devices, providers.composite);
        checkSnapshot(configuration.getData());
        return true;
    } catch (const qxerr::ExceptionBase& e) {
        if (!knownCode(e.code())) {
            abort();
        }
    } catch (const boost::numeric::bad_numeric_cast&) {
        // a stored number out of its range
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fatal-configuration line of every refused file would flood the run.
    qxsdbg_settings.threshold = 0x7FFFFFFF;
    char folder[] = "/tmp/tamsa-config-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        abort();
    }
    folderPath() = folder;
    // Both names exist before the handler is registered, so they outlive it.
    filePath();
    atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream out(filePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string before = readFile();
    if (!pass()) {
        if (readFile() != before) {
            abort();
        }
        return 0;
    }
    const std::string written = readFile();
    if (!pass() || readFile() != written) {
        abort();
    }
    return 0;
}
