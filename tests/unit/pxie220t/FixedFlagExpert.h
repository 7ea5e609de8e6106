#pragma once

#include <cstdint>

#include "pxie220t/iClockGenerationExpert.h"

// A clock-generation expert that only answers the calculator's question:
// the reduced-DDS-range flag it was given. Everything else does nothing.
class FixedFlagExpert : public tamsa::pxie220t::iClockGenerationExpert {
public:
    explicit FixedFlagExpert(uint32_t flag = 0) : flag(flag) {}
    double GetClockGenerationFrequencyHz() override { return 0; }
    uint32_t GetReducedDdsRange() override { return flag; }
    void SetReducedDdsRange(uint32_t) override {}
    void SetClockGenerationFrequencyHz(double) override {}
    void SetDac0Value(uint32_t) override {}
    uint16_t GetDac0Value() override { return 0; }
    void SetDac1Value(uint32_t) override {}
    uint16_t GetDac1Value() override { return 0; }

private:
    uint32_t flag;
};
