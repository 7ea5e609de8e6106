// The remote manager over a client whose replies are arbitrary bytes: the
// input up to the first NUL answers GET "devices", the rest every later GET.
// Every outcome is a result or the library's exception; an output is always
// one JSON object.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/Exception.h"
#include "support/iCURL.h"
#include "tidex/RemoteManager.h"

namespace {

class ReplayingCURL : public qx::kairon::shared::iCURL {
public:
    ReplayingCURL(std::string devices, std::string data) : devices_(std::move(devices)), data_(std::move(data)) {}
    void initialize(const std::string&, const std::string&, int32_t) override {}
    void setMediaType(const std::string&) override {}
    void setCredentials(const std::string&, const std::string&) override {}
    std::string put(const std::string&, std::string& body) override {
        body.clear();
        return data_;
    }
    std::string get(const std::string& path) override { return path == "devices" ? devices_ : data_; }

private:
    std::string devices_;
    std::string data_;
};

void requireObjectText(const std::string& json) {
    cJSON* tree = cJSON_Parse(json.c_str());
    if (!cJSON_IsObject(tree))
        std::abort();
    cJSON_Delete(tree);
}

template <class Action>
void tolerate(Action&& action) {
    try {
        action();
    } catch (const qxerr::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string devices = input.substr(0, split);
    const std::string replies = split == std::string::npos ? devices : input.substr(split + 1);

    std::unique_ptr<qx::kairon::shared::iCURL> client = std::make_unique<ReplayingCURL>(devices, replies);
    std::unique_ptr<qxtidex::RemoteManager> manager;
    tolerate([&] { manager = std::make_unique<qxtidex::RemoteManager>(client, "fe80::1", "system"); });
    if (!manager)
        return 0;
    // Only the service's one device, under either of its names, opens.
    if (manager->getDevicePath() != "system" && manager->getDevicePath() != "sync_1")
        std::abort();
    std::string json;
    tolerate([&] {
        manager->getTdmAttrJson("epochOffsetInNsec", json);
        requireObjectText(json);
    });
    tolerate([&] {
        manager->getTrMetadataJson("IEEE 1588-2008_1", json);
        requireObjectText(json);
    });
    tolerate([&] { manager->getSelectedTrId(json); });
    tolerate([&] {
        int64_t offset = 0;
        manager->getSelectedTrOffsetNanos(offset);
    });
    tolerate([&] { manager->getApiVersion(); });
    tolerate([&] { manager->setTrAttr("GPS_1", "enable", replies); });
    return 0;
}
