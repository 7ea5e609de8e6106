#pragma once
// A manager whose service answers nothing: every read gives no value, every
// write and service call succeeds. Benchmarks derive from it to answer
// what their subject asks for.

#include <cstdint>
#include <string>

#include "tidex/ManagerInterface.h"

namespace tamsa::bench {

class IdleManager : public qxtidex::ManagerInterface {
public:
    int32_t getApiVersion() override { return 1; }
    bool getSelectedTrId(std::string&) override { return false; }
    bool getSelectedTrOffsetNanos(int64_t&) override { return false; }
    void getTdmAttrJson(const std::string&, std::string&) override {}
    void getTdmMetadataJson(std::string&) override {}
    void getTrAttrJson(const std::string&, const std::string&, std::string&) override {}
    void getTrMetadataJson(const std::string&, std::string&) override {}
    void setTrAttr(const std::string&, const std::string&, const std::string&) override {}
    void restartService() override {}
    void bringDownService() override {}
    void bringUpService() override {}
    void persistConfig() override {}
    void updateTrFromConfig(const std::string&) override {}
    int32_t adjustTime(uint64_t, uint64_t) override { return 0; }
};

}  // namespace tamsa::bench
