/*
 * The overrides are gmock methods, so a test states with EXPECT_CALL or ON_CALL which calls it
 * wants and what they do. Results mostly travel through reference parameters, which gmock leaves
 * as they were unless an action fills them.
 */
#pragma once
// A gmock fake of the manager, the time-reference session's only way to the
// service. Tests derive from it to watch its destruction.

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

#include "tidex/ManagerInterface.h"

namespace tidextest {

class MockManager : public qxtidex::ManagerInterface {
public:
    MOCK_METHOD(int32_t, getApiVersion, (), (override));
    // Without an action this returns false and the string keeps its value; to offer an id, an
    // action has to both set the argument and return true.
    MOCK_METHOD(bool, getSelectedTrId, (std::string&), (override));
    MOCK_METHOD(bool, getSelectedTrOffsetNanos, (int64_t&), (override));
    MOCK_METHOD(void, getTdmAttrJson, (const std::string&, std::string&), (override));
    MOCK_METHOD(void, getTdmMetadataJson, (std::string&), (override));
    MOCK_METHOD(void, getTrAttrJson, (const std::string&, const std::string&, std::string&), (override));
    MOCK_METHOD(void, getTrMetadataJson, (const std::string&, std::string&), (override));
    MOCK_METHOD(void, setTrAttr, (const std::string&, const std::string&, const std::string&), (override));
    MOCK_METHOD(void, restartService, (), (override));
    MOCK_METHOD(void, bringDownService, (), (override));
    MOCK_METHOD(void, bringUpService, (), (override));
    MOCK_METHOD(void, persistConfig, (), (override));
    MOCK_METHOD(void, updateTrFromConfig, (const std::string&), (override));
    MOCK_METHOD(int32_t, adjustTime, (uint64_t, uint64_t), (override));
};

} // namespace tidextest
