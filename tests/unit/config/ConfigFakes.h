// Fakes and helpers shared by the device-configuration tests: a device
// iterator over a table, gmock fakes of the provider and alias-factory
// interfaces (the chassis-query one is the binding tests') and JSON helpers.
#pragma once

#include <cjson/cJSON.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/AliasFactoryInterface.h"
#include "config/AttributeProviderInterface.h"
#include "config/ConfigurationData.h"
#include "config/DeviceIteratorInterface.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"
#include "support/qxkore/tStatus.h"
#include "unit/config/TempDir.h"
#include "unit/config/vpxi/MockVPXILibrary.h"

namespace configtest {

// One device as an iterator reports it. Bus and device properties share
// the maps; a property that is not there throws -52006, as the sysfs and
// simulated-device iterators do.
struct FakeDevice {
    std::string token;
    std::map<std::string, uint32_t> numbers;
    std::map<std::string, std::string> strings;
    std::string interfacePath;
    std::string matchingToken;
    // False: the files the token is made of are gone, as while the device
    // goes; reading the token throws -52006.
    bool tokenReadable = true;
    // The owner of the file that describes it; none for a device the
    // system reports.
    std::optional<uid_t> fileOwner;
};

// A device with every property the product's provider set reads.
inline FakeDevice completeDevice(const std::string& token, uint32_t deviceId, uint32_t bus, uint32_t device = 0,
                                 uint32_t function = 0)
{
    FakeDevice d;
    d.token = token;
    d.numbers = {{"pciVendorID", 0xABCD},       {"pciDeviceID", deviceId},       {"pciSubsystemVendorID", 0xABCD},
                 {"pciSubsystemID", 0x12},      {"pciRevision", 1},              {"pciBusNumber", bus},
                 {"pciDeviceNumber", device},   {"pciFunctionNumber", function}, {"pcieLinkWidth", 4},
                 {"pcieMaxLinkWidth", 8},       {"pcieTransferRate", 2},         {"pcieMaxTransferRate", 3}};
    d.strings = {{"serialNumber", "1A2B"}};
    d.interfacePath = "/dev/" + token;
    d.matchingToken = "match:" + token;
    return d;
}

// A device the generic providers take: its serial number and interface
// path.
inline FakeDevice device(const std::string& token, const std::string& serial)
{
    FakeDevice d;
    d.token = token;
    d.strings = {{"serialNumber", serial}};
    d.interfacePath = "/dev/" + serial;
    return d;
}

class FakeDeviceIterator : public qxjsonconfig::DeviceIteratorInterface {
public:
    explicit FakeDeviceIterator(std::vector<FakeDevice> devices = {}) : devices_(std::move(devices)) {}

    void getBusStringProperty(const char* name, std::string& value) override { value = text(name); }
    void getBusU32Property(const char* name, uint32_t& value) override { value = number(name); }
    void getDeviceStringProperty(const char* name, std::string& value) override { value = text(name); }
    void getDeviceU32Property(const char* name, uint32_t& value) override { value = number(name); }
    std::string getInterfacePath() override { return current().interfacePath; }
    std::string getPersistentToken() override
    {
        if (!current().tokenReadable) {
            TAMSA_RAISE(qxkoreerr_resourceNotFound).add("token", "unreadable").raise();
        }
        return current().token;
    }
    std::string getDeviceMatchingToken() override { return current().matchingToken; }
    void next() override { ++position_; }
    bool atEnd() override { return position_ >= devices_.size(); }
    std::optional<uid_t> getFileOwner() override { return current().fileOwner; }

    // Names of the properties asked for, in order.
    const std::vector<std::string>& asked() const { return asked_; }

private:
    const FakeDevice& current()
    {
        EXPECT_LT(position_, devices_.size()) << "iterator used past its end";
        return devices_.at(position_);
    }
    uint32_t number(const char* name)
    {
        asked_.emplace_back(name);
        const auto found = current().numbers.find(name);
        if (found == current().numbers.end()) {
            TAMSA_RAISE(qxkoreerr_resourceNotFound).add("property", name).raise();
        }
        return found->second;
    }
    std::string text(const char* name)
    {
        asked_.emplace_back(name);
        const auto found = current().strings.find(name);
        if (found == current().strings.end()) {
            TAMSA_RAISE(qxkoreerr_resourceNotFound).add("property", name).raise();
        }
        return found->second;
    }

    std::vector<FakeDevice> devices_;
    std::size_t position_ = 0;
    std::vector<std::string> asked_;
};

class MockAttributeProvider : public qxjsonconfig::AttributeProviderInterface {
public:
    MOCK_METHOD(void, provide,
                (qxjsonconfig::DeviceIteratorInterface * iterator, qxjsonconfig::ConfigurationData& data,
                 cJSON* persistent, cJSON* runtime),
                (override));
};

class MockAliasFactory : public qxjsonconfig::AliasFactoryInterface {
public:
    MOCK_METHOD(std::string, makeAlias,
                (qxjsonconfig::DeviceIteratorInterface & iterator, qxjsonconfig::ConfigurationData& data),
                (override));
};

using MockVPXILibrary = vpxiStandIn::MockVPXILibrary;

// Owning JSON tree.
using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

inline Json parse(const char* text)
{
    cJSON* tree = cJSON_Parse(text);
    EXPECT_NE(tree, nullptr) << text;
    return Json(tree, &cJSON_Delete);
}

inline Json newObject() { return Json(cJSON_CreateObject(), &cJSON_Delete); }

inline std::string compact(const cJSON* item)
{
    char* text = cJSON_PrintUnformatted(item);
    std::string result = text != nullptr ? text : "<null>";
    cJSON_free(text);
    return result;
}

// Member names in order.
inline std::vector<std::string> memberNames(const cJSON* object)
{
    std::vector<std::string> names;
    for (const cJSON* child = object != nullptr ? object->child : nullptr; child != nullptr; child = child->next) {
        names.emplace_back(child->string != nullptr ? child->string : "<unnamed>");
    }
    return names;
}

// One provider call on a stored object (or a new one) and a fresh run-time
// object, in an empty configuration.
struct Provided {
    Json persistent;
    Json runtime;
};

inline Provided provide(qxjsonconfig::AttributeProviderInterface& provider,
                        qxjsonconfig::DeviceIteratorInterface* iterator, const char* stored = "{}")
{
    qxjsonconfig::ConfigurationData data;
    Provided out{parse(stored), newObject()};
    provider.provide(iterator, data, out.persistent.get(), out.runtime.get());
    return out;
}

// The code of a library exception thrown by the call; ADD_FAILURE when none.
template <class Call> int32_t thrownCode(Call&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const qxerr::ExceptionBase& e) {
        if (detail != nullptr) {
            *detail = e.what();
        }
        return e.code();
    }
    ADD_FAILURE() << "nothing thrown";
    return 0;
}

// The "ordered_data" items of a status detail, each printed compactly.
inline std::vector<std::string> orderedData(const std::string& detail)
{
    std::vector<std::string> items;
    Json tree(cJSON_Parse(detail.c_str()), &cJSON_Delete);
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(tree.get(), "translator_info");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(info, "ordered_data");
    for (const cJSON* item = data != nullptr ? data->child : nullptr; item != nullptr; item = item->next) {
        items.push_back(compact(item));
    }
    return items;
}

}  // namespace configtest
