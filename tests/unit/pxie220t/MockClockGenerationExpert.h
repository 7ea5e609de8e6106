/*
 * Stands in for the clock-generation expert through gMock, so a test scripts what the getters
 * return and checks what the setters receive; a getter without an expectation returns 0, and the
 * DAC setters take 32 bits while their getters return 16.
 */
#pragma once

#include <gmock/gmock.h>

#include <cstdint>

#include "pxie220t/iClockGenerationExpert.h"

// The clock-generation expert as the other experts and the calculator ask it.
class MockClockGenerationExpert : public tamsa::pxie220t::iClockGenerationExpert {
public:
    MOCK_METHOD(double, GetClockGenerationFrequencyHz, (), (override));
    MOCK_METHOD(uint32_t, GetReducedDdsRange, (), (override));
    MOCK_METHOD(void, SetReducedDdsRange, (uint32_t), (override));
    MOCK_METHOD(void, SetClockGenerationFrequencyHz, (double), (override));
    MOCK_METHOD(void, SetDac0Value, (uint32_t), (override));
    MOCK_METHOD(uint16_t, GetDac0Value, (), (override));
    MOCK_METHOD(void, SetDac1Value, (uint32_t), (override));
    MOCK_METHOD(uint16_t, GetDac1Value, (), (override));
};
