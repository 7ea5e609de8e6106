// The simulated 410 machine for the attribute and time-reference cases:
// the service of the alias holds the five default instances in an order
// of its own (PPS first), each with every member the session reads or
// writes, and the client's call log gives the writes in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pxi410Machine.h"

namespace pxi410e2e {

inline constexpr ViAttr kReserved = 1150000;
inline constexpr ViAttr kSerialNumber = 1150001;
inline constexpr ViAttr kDeviceId = 1150002;
inline constexpr ViAttr kOscillatorVoltage = 1150106;
inline constexpr ViAttr kPxiTrigState = 1150301;
inline constexpr ViAttr kPfiState = 1150302;
inline constexpr ViAttr kPllLocked = 1150502;
inline constexpr ViAttr kIpAddress = 1150700;
inline constexpr ViAttr kPortState = 1150712;
inline constexpr ViAttr kBufferSize = 1150718;
inline constexpr ViAttr kAvailableTimestamps = 1150719;
inline constexpr ViAttr kResolution = 1150720;
inline constexpr ViAttr kInterface = 1150743;
inline constexpr ViAttr kTimeReferencePresent = 1150800;
inline constexpr ViAttr kCorrectionNanos = 1150804;
inline constexpr ViAttr kSelectedType = 1150809;
inline constexpr ViAttr kSelected = 1150811;
inline constexpr ViAttr kEnabled = 1150812;

inline constexpr ViStatus kRsrcNotReserved = static_cast<ViStatus>(0xBFFA4048u);
inline constexpr int32_t kServiceValueNotFound = static_cast<int32_t>(0xBFFA8502u);
inline constexpr int32_t kServiceInstanceNotFound = static_cast<int32_t>(0xBFFA8501u);

// The service of Dev1; meroReservationStatus is the route library's status
// of the IRIG-B terminal's reservation as the service reports it.
inline std::string attributeScenario(const char* meroReservationStatus = "0")
{
    return std::string(R"({"devices":{"Dev1":{
  "attributes":{"isHostTimeSynchronized":true},
  "timeReferences":[
    {"name":"PPS_1","attributes":{"type":"PPS","isEnabled":false,"priority":4,"ppsTerminal":"",
      "useManualTime":false,"initialTimeSeconds":0,"initialTimeNanoseconds":0,
      "initialTimeFractionalNanoseconds":0,"terminalAvailable":true,"ppsSignalPresent":false,
      "lastSyncId":40,"correctionNanos":"0"}},
    {"name":"GPS_1","attributes":{"type":"GPS","isEnabled":false,"priority":3,
      "time reference present":true,"utc offset":18,"utc offset valid":true,"lastSyncId":30,
      "correctionNanos":"0"}},
    {"name":"IEEE 1588-2008_1","attributes":{"type":"IEEE 1588-2008","isEnabled":false,"priority":0,
      "portState":"PTP_SLAVE","interface":"lo","correctionNanos":"0","lastSyncId":10,"utcOffset_s":37,
      "utcOffsetValid":true,"localClockId":"00:80:2F:FF:FE:12:34:56","gmClockId":"00:80:2F:FF:FE:AB:CD:EF",
      "localClass":6,"localAccuracy":"WITHIN_100NS"}},
    {"name":"IRIG-B_1","attributes":{"type":"IRIG-B","isEnabled":false,"priority":2,"irigMode":"DC",
      "meroReservationStatus":)") +
           meroReservationStatus + R"(,"signal":"usable","lastSyncId":20,"correctionNanos":"0"}},
    {"name":"IEEE 802.1AS-2011_1","attributes":{"type":"IEEE 802.1AS-2011","isEnabled":false,"priority":1,
      "portState":"PTP_MASTER","localClockId":"00:80:2F:FF:FE:00:00:01","correctionNanos":"0",
      "lastSyncId":50}}]}}})";
}

// One write as the client's call log shows it, without the handle.
inline std::string write(const std::string& instance, const std::string& key, const std::string& value)
{
    return "\"" + instance + "\", \"" + key + "\", \"" + value + "\"";
}

class AttributesMachine : public Pxi410Machine {
protected:
    void SetUp() override
    {
        Pxi410Machine::SetUp();
        ASSERT_EQ(client.loadScenario(attributeScenario()), 0);
    }

    // The service writes in the call log since the last clearCallLog().
    std::vector<std::string> writes()
    {
        static const std::string call = "qxtdmapi_setTrAttr(";
        const std::string log = client.callLog();
        std::vector<std::string> out;
        for (size_t at = 0; at < log.size();) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? log.size() : end + 1;
            if (line.compare(0, call.size(), call) != 0) {
                continue;
            }
            // qxtdmapi_setTrAttr(handle, "instance", "key", "value")
            const size_t arguments = line.find(", ");
            out.push_back(line.substr(arguments + 2, line.size() - arguments - 3));
        }
        return out;
    }

    static ViInt32 int32(ViSession vi, const char* item, ViAttr attribute)
    {
        ViInt32 value = -12345;
        EXPECT_EQ(tamsa_GetAttributeViInt32(vi, item, attribute, &value), VI_SUCCESS) << attribute;
        return value;
    }
    static std::string text(ViSession vi, const char* item, ViAttr attribute)
    {
        ViChar buffer[256] = "unchanged";
        EXPECT_EQ(tamsa_GetAttributeViString(vi, item, attribute, sizeof buffer, buffer), VI_SUCCESS) << attribute;
        return buffer;
    }
    static ViBoolean boolean(ViSession vi, const char* item, ViAttr attribute)
    {
        ViBoolean value = 7;
        EXPECT_EQ(tamsa_GetAttributeViBoolean(vi, item, attribute, &value), VI_SUCCESS) << attribute;
        return value;
    }
};

}  // namespace pxi410e2e
