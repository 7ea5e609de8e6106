#pragma once

// Clock generation, the reduced DDS range and the two DAC codes of the 220T
// as the other experts see them.

#include <cstdint>

namespace tamsa::pxie220t {

class iClockGenerationExpert {
public:
    virtual ~iClockGenerationExpert() = default;

    virtual double GetClockGenerationFrequencyHz() = 0;
    // The device's 16-bit flag.
    virtual uint32_t GetReducedDdsRange() = 0;
    // The low 16 bits are sent.
    virtual void SetReducedDdsRange(uint32_t flag) = 0;
    virtual void SetClockGenerationFrequencyHz(double frequencyHz) = 0;
    virtual void SetDac0Value(uint32_t code) = 0;
    virtual uint16_t GetDac0Value() = 0;
    virtual void SetDac1Value(uint32_t code) = 0;
    virtual uint16_t GetDac1Value() = 0;
};

}  // namespace tamsa::pxie220t
