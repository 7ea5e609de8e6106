// Real-number texts from the service: any input is read or refused as a
// bad conversion, and every value read is written back in a text that
// reads as the same value.
#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tidex/TidexValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    double value = 0.0;
    try {
        value = tamsa::parseReal64(text);
    } catch (const boost::bad_lexical_cast&) {
        return 0;
    }
    const std::string written = tamsa::formatReal64(value);
    const double readBack = tamsa::parseReal64(written);
    if (std::isnan(value) ? !std::isnan(readBack) : readBack != value)
        std::abort();
    return 0;
}
