// The cost of the frequency synthesis: a PLL-path image (the divider search,
// run twice per image) against a DDS-path image and against one image
// write on the simulated router, all measured in this run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/Ratios.h"
#include "pxie220t/ClockGenerationHelper.h"
#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/simdrv.h"
#include "support/qxkore/tStatus.h"
#include "unit/pxie220t/FixedFlagExpert.h"

namespace {

using tamsa::pxie220t::ClockGenerationHelper;
using tamsa::pxie220t::ClockGenerationImage;

// The range question is answered in the process (flag clear), so that only
// the arithmetic is measured.
void calculate(benchmark::State& state, double frequency) {
    // Declared before the calculator, which is given a pointer to it, so it is destroyed after it.
    // Both are made once, outside the measured loop.
    FixedFlagExpert expert;
    ClockGenerationHelper calculator(&expert);
    for (auto _ : state) {
        // A new status for each calculation, so that an error from one iteration cannot affect the
        // next.
        nQXKORES100::tStatus status;
        ClockGenerationImage image = calculator.CalculateClockGenerationImage(frequency, status);
        benchmark::DoNotOptimize(image);
        if (status.code != 0) state.SkipWithError("the calculation failed");
    }
}

void BM_CalculatePll1500000000(benchmark::State& state) { calculate(state, 1500000000); }
void BM_CalculatePll1234567890(benchmark::State& state) { calculate(state, 1234567890); }
void BM_CalculateDds200000000(benchmark::State& state) { calculate(state, 200000000); }

void BM_WriteClockGenerationImage(benchmark::State& state) {
    constexpr char kPath[] = "/dev/qxsim/bench220t";
    // Google Benchmark may call this function several times while it settles on an iteration
    // count, so the board is added at the start of each call and removed at the end.
    if (sim_drv_addDevice(kPath, "pxie220t", nullptr) != 0) {
        state.SkipWithError("no simulated router");
        return;
    }
    {
        // The inner block ends the proxy's life before the device it has opened is removed.
        tamsa220::tInterfaceProxy_tamsa proxy;
        nQXKORES100::tStatus openStatus;
        proxy.openDevice(kPath, &openStatus);
        FixedFlagExpert expert;
        ClockGenerationHelper calculator(&expert);
        nQXKORES100::tStatus calculateStatus;
        // Calculated once ahead of the loop, so the measured time is that of the write alone. The
        // padding is cleared here as well, because the same image goes out in every iteration.
        ClockGenerationImage image = calculator.CalculateClockGenerationImage(1500000000, calculateStatus);
        tamsa::pxie220t::clearImagePadding(image);
        for (auto _ : state) {
            // Starting from a copy of the open status carries a failed open into the check below.
            nQXKORES100::tStatus status = openStatus;
            proxy.writeClockGenerationImage(&image, 1, status);
            if (status.code != 0) state.SkipWithError("the image write failed");
        }
    }
    // Frees the path for the next call of this function.
    sim_drv_removeDevice(kPath);
}

BENCHMARK(BM_CalculatePll1500000000);
BENCHMARK(BM_CalculatePll1234567890);
BENCHMARK(BM_CalculateDds200000000);
BENCHMARK(BM_WriteClockGenerationImage);

}  // namespace

int main(int argc, char** argv) {
    // Both PLL images are set against the same two yardsticks, the DDS image and the image write.
    // The names carry no suffix because the registrations set no options.
    return tamsa::bench::runWithRatios(
        argc, argv,
        {
            {"PLL image 1500000000 Hz / DDS image 200000000 Hz", "BM_CalculatePll1500000000",
             "BM_CalculateDds200000000"},
            {"PLL image 1234567890 Hz (window winner) / DDS image 200000000 Hz", "BM_CalculatePll1234567890",
             "BM_CalculateDds200000000"},
            {"PLL image 1500000000 Hz / writeClockGenerationImage", "BM_CalculatePll1500000000",
             "BM_WriteClockGenerationImage"},
            {"PLL image 1234567890 Hz (window winner) / writeClockGenerationImage", "BM_CalculatePll1234567890",
             "BM_WriteClockGenerationImage"},
        });
}
