#pragma once

// Clock generation of the 220T: validates a requested frequency, holds the
// clock-generation privileges while it changes, refuses a frequency that
// would break a sync clock taken from the DDS, and sends the image and the
// path code the calculator computes. Everything lives in the device: every
// read goes to it, nothing is cached. Called with the session mutex held.

#include <cstdint>

#include "pxie220t/ClockGenerationHelper.h"
#include "pxie220t/iClockGenerationExpert.h"

namespace tamsa220 {
class iInterfaceProxy_tamsa;
}

namespace tamsa::pxie220t {

class iExpertManager;

class ClockGenerationExpert : public iClockGenerationExpert {
public:
    // Neither is owned; the session owns both and outlives the expert.
    ClockGenerationExpert(tamsa220::iInterfaceProxy_tamsa* proxy, iExpertManager* manager);
    ~ClockGenerationExpert() override;
    ClockGenerationExpert(const ClockGenerationExpert&) = delete;
    ClockGenerationExpert& operator=(const ClockGenerationExpert&) = delete;

    double GetClockGenerationFrequencyHz() override;
    uint32_t GetReducedDdsRange() override;
    void SetReducedDdsRange(uint32_t flag) override;
    // 0 stops the clock; otherwise [1, 2000000000] Hz.
    void SetClockGenerationFrequencyHz(double frequencyHz) override;
    void SetDac0Value(uint32_t code) override;
    uint16_t GetDac0Value() override;
    void SetDac1Value(uint32_t code) override;
    uint16_t GetDac1Value() override;

    double _ReadClockGenerationFrequencyHz();
    void _CheckClockGenerationSyncClockSourceConflict(double frequencyHz);

private:
    tamsa220::iInterfaceProxy_tamsa* proxy;
    iExpertManager* manager;
    ClockGenerationHelper calculator;
};

}  // namespace tamsa::pxie220t
