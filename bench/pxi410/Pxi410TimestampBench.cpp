// tamsa_ReadMultipleTriggerTimeStamp of 1024 stamps per call on a 410
// session registered like any other, over an endless signal on a simulated
// board's PFI1 with a driver buffer of 2048 records, against the bare poll
// and one 16384-byte read on a second descriptor of the same terminal file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/Globals.h"
#include "api/SessionDB.h"
#include "common/IdleManager.h"
#include "common/Ratios.h"
#include "pxi410/DeviceProxy.h"
#include "pxi410/DriverProtocol.h"
#include "pxi410/Pxi410Attributes.h"
#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalProxy.h"
#include "simdrv/Pxi410Device.h"
#include "simdrv/simdrv.h"
#include "support/mero/loadMeroLib.h"
#include "tamsa.h"

namespace {

// Times fetching batches of 1024 trigger time stamps, once through a session and once with poll
// and read on the terminal file. The setup adds a simulated board, starts a signal on its PFI1,
// registers a session, enables time stamping there and then opens the raw descriptor. It runs
// once, from main, and exits the program if one of these checked steps fails. Both benchmarks
// demand a full batch in each iteration, so their times cover the same number of records.
constexpr ViUInt32 kRecords = 1024;
constexpr ViInt32 kBufferSize = 2048;
const std::string kNode = "/dev/bench410-stamps";
const std::string kPfi1 = kNode + ".pfi1";

struct Board {
    // Until the setup has filled them in, 0 and -1 stand for no session and no open file.
    ViSession vi = 0;
    int raw = -1;
};

// Does not return, so the setup goes on after a check only if that step succeeded.
void fail(const char* what)
{
    std::fprintf(stderr, "pxi410_timestamp_bench: %s\n", what);
    std::exit(1);
}

Board& board()
{
    static Board* made = [] {
        auto* b = new Board;
        sim_drv_setLogging(0);
        if (sim_drv_addDevice(kNode.c_str(), "pxi410", "time=1700000000123456789") != 0) {
            fail("no simulated board");
        }
        // 1 MHz from the board's current time on, without end.
        if (sim_410_signal(kPfi1.c_str(), 1700000000200000000u, 1000, 0, 1) != 0) {
            fail("no signal on PFI1");
        }
        tamsa::Pxi410DeviceInfo info;
        info.interface_path = kNode;
        info.alias = "Bench";
        info.device_id = 0x5B51;
        auto session = std::make_shared<tamsa::Pxi410Session>(
            std::make_unique<tamsa::pxi410::DeviceProxy>(kNode), info,
            std::make_unique<tamsa::pxi410::TerminalProxy::Factory>(), qxmeroapi::dynlib::loadMeroLib(),
            std::make_unique<tamsa::bench::IdleManager>());
        b->vi = tamsa::getSessionDB().registerSession(session);
        const ViAttr bufferSize = TAMSA_ATTR_TIMESTAMP_BUFFER_SIZE;
        // The size is set before time stamping is enabled, and a failure there skips the enabling.
        // 2048 records hold two full batches.
        if (tamsa_SetAttributeViInt32(b->vi, "PFI1", bufferSize, kBufferSize) != VI_SUCCESS ||
            tamsa_EnableTimeStampTrigger(b->vi, "PFI1", 0) != VI_SUCCESS) {
            fail("time stamping on PFI1 could not be enabled");
        }
        // Non-blocking, so a read with nothing to fetch fails at once; the waiting is left to
        // poll.
        b->raw = ::open(kPfi1.c_str(), O_RDWR | O_NONBLOCK);
        if (b->raw < 0) {
            fail("PFI1's terminal file could not be opened");
        }
        return b;
    }();
    return *made;
}

void BM_ReadMultipleTriggerTimeStamp(benchmark::State& state)
{
    const ViSession vi = board().vi;
    // Sized once before the loop, so no allocation falls into the measured time.
    std::vector<ViUInt32> seconds(kRecords), nanoseconds(kRecords);
    std::vector<ViUInt16> fractions(kRecords);
    std::vector<ViInt32> edges(kRecords);
    for (auto _ : state) {
        ViUInt32 read = 0;
        // Waits at most 1.0 s. Success with fewer than 1024 stamps is treated as a failure too,
        // since a short batch would make the call look cheaper than it is.
        if (tamsa_ReadMultipleTriggerTimeStamp(vi, "PFI1", kRecords, 1.0, seconds.data(), nanoseconds.data(),
                                               fractions.data(), edges.data(), &read) != VI_SUCCESS ||
            read != kRecords) {
            state.SkipWithError("tamsa_ReadMultipleTriggerTimeStamp failed");
            break;
        }
        benchmark::DoNotOptimize(seconds.data());
    }
}

void BM_RawPollAndRead(benchmark::State& state)
{
    const int fd = board().raw;
    std::vector<tamsa::pxi410::TriggerTimestampRecord> records(kRecords);
    for (auto _ : state) {
        struct pollfd entry = {fd, POLLIN, 0};
        // The 1000 ms match the session's 1.0 s. poll returns 1 when the one descriptor has an
        // event, 0 on a timeout and -1 on an error. The read must deliver all 1024 records, 16384
        // bytes, in one go, so this relies on a whole batch being there once poll reports the file
        // readable.
        if (::poll(&entry, 1, 1000) != 1 ||
            ::read(fd, records.data(), kRecords * sizeof(tamsa::pxi410::TriggerTimestampRecord)) !=
                static_cast<ssize_t>(kRecords * sizeof(tamsa::pxi410::TriggerTimestampRecord))) {
            state.SkipWithError("poll and read failed");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
}

// UseRealTime puts "/real_time" at the end of the name. Threads is not set, so no thread suffix
// follows, and main spells the names accordingly.
BENCHMARK(BM_ReadMultipleTriggerTimeStamp)->UseRealTime();
BENCHMARK(BM_RawPollAndRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    board();
    return tamsa::bench::runWithRatios(
        argc, argv,
        {{"tamsa_ReadMultipleTriggerTimeStamp 1024 / raw poll and read of 1024 records",
          "BM_ReadMultipleTriggerTimeStamp/real_time", "BM_RawPollAndRead/real_time"}});
}
