/*
 * Turns requests for the clock frequency, the DDS range and the two DACs into device accesses
 * through the proxy, with errors thrown as exceptions. A new frequency is compared with the one
 * the device holds, checked against the sync clock sources, calculated into an image and a path
 * code, and written in one call. The calculator calls back into this object for the range flag, so
 * a calculation can itself read the device.
 */
#include "pxie220t/ClockGenerationExpert.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pxie220t/PrivilegeGuard.h"
#include "pxie220t/iExpertManager.h"
#include "pxie220t/iInterfaceProxy_tamsa.h"
#include "pxie220t/iRoutingExpert.h"
#include "support/Raise.h"
#include "support/ThrowingKoreStatus.h"
#include "tamsa.h"

namespace tamsa::pxie220t {
namespace {

// One call on a fresh status; an error left in it is thrown when the call
// returns, before its result is used.
template <class Call>
auto checked(Call&& call) {
    using Result = decltype(call(std::declval<nQXKORES100::tStatus&>()));
    if constexpr (std::is_void_v<Result>) {
        qxerr::ThrowingKoreStatus status;
        call(status);
    } else {
        Result result{};
        {
            // The inner scope ends the status before the result is returned, so a failed call
            // never hands one out.
            qxerr::ThrowingKoreStatus status;
            result = call(status);
        }
        return result;
    }
}

}  // namespace

// The calculator receives this object while it is still being built, which works because its
// constructor only stores the pointer.
ClockGenerationExpert::ClockGenerationExpert(tamsa220::iInterfaceProxy_tamsa* proxy, iExpertManager* manager)
    : proxy(proxy), manager(manager), calculator(this) {}

ClockGenerationExpert::~ClockGenerationExpert() = default;

double ClockGenerationExpert::GetClockGenerationFrequencyHz() { return _ReadClockGenerationFrequencyHz(); }

double ClockGenerationExpert::_ReadClockGenerationFrequencyHz() {
    ClockGenerationImage image = stopClockGenerationImage();
    checked([&](nQXKORES100::tStatus& status) { proxy->readClockGenerationImage(&image, status); });
    return checked([&](nQXKORES100::tStatus& status) { return calculator.DecodeImageFrequency(image, status); });
}

uint32_t ClockGenerationExpert::GetReducedDdsRange() {
    return checked([&](nQXKORES100::tStatus& status) { return uint32_t{proxy->getDdsLowRangeFlag(status)}; });
}

void ClockGenerationExpert::SetReducedDdsRange(uint32_t flag) {
    withPrivileges(manager->getPrivilegeExpert(), {2}, [&] {
        checked([&](nQXKORES100::tStatus& status) {
            // Only the low 16 bits are sent: 0x10001 arrives as 1 and 0x10000 as 0.
            proxy->setDdsLowRangeFlag(static_cast<uint16_t>(flag & 0xFFFF), status);
        });
    });
}

void ClockGenerationExpert::SetClockGenerationFrequencyHz(double frequencyHz) {
    // NaN fails the range test too.
    if (!(frequencyHz == 0 || (frequencyHz >= 1 && frequencyHz <= 2000000000.0))) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", "SetClockGenerationFrequencyHz").raise();
    }
    withPrivileges(manager->getPrivilegeExpert(), {0, 1, 2}, [&] {
        // The comparison is exact. 200 MHz is a quarter of the DDS clock and reads back unchanged,
        // so asking for it twice writes once; a frequency the hardware can only approximate is
        // written again.
        if (frequencyHz == _ReadClockGenerationFrequencyHz()) return;
        // Comes before the write, so a refused frequency leaves the running clock as it was.
        // Stopping the clock is checked too, with 0 as the frequency.
        _CheckClockGenerationSyncClockSourceConflict(frequencyHz);

        ClockGenerationImage image = stopClockGenerationImage();
        uint32_t pathSelect = 0;
        if (frequencyHz != 0) {
            image = checked([&](nQXKORES100::tStatus& status) {
                return calculator.CalculateClockGenerationImage(frequencyHz, status);
            });
            pathSelect = checked([&](nQXKORES100::tStatus& status) {
                return calculator.CalculateImagePathSelect(image, status);
            });
        }
        // Copying the calculated image need not preserve its padding, so the padding is zeroed
        // again just before the bytes are sent.
        clearImagePadding(image);
        checked(
            [&](nQXKORES100::tStatus& status) { proxy->writeClockGenerationImage(&image, pathSelect, status); });
    });
}

void ClockGenerationExpert::_CheckClockGenerationSyncClockSourceConflict(double frequencyHz) {
    iRoutingExpert* routing = manager->getRoutingExpert();
    // Both are read before either is compared.
    const std::string front = routing->GetFrontSyncClockSource();
    const std::string rear = routing->GetRearSyncClockSource();
    if (front != "DDS" && rear != "DDS") return;
    if (!routing->IsValidDdsSyncClockFrequency(frequencyHz)) {
        TAMSA_RAISE(tamsaerr_ddsSyncClkComboInvalid)
            .add("func", "_CheckClockGenerationSyncClockSourceConflict")
            .raise();
    }
}

void ClockGenerationExpert::SetDac0Value(uint32_t code) {
    // Codes are cut to 16 bits, not clamped: 0x12345 is sent as 0x2345.
    checked([&](nQXKORES100::tStatus& status) { proxy->setDac0Value(static_cast<uint16_t>(code & 0xFFFF), status); });
}

uint16_t ClockGenerationExpert::GetDac0Value() {
    return checked([&](nQXKORES100::tStatus& status) { return proxy->getDac0Value(status); });
}

void ClockGenerationExpert::SetDac1Value(uint32_t code) {
    checked([&](nQXKORES100::tStatus& status) { proxy->setDac1Value(static_cast<uint16_t>(code & 0xFFFF), status); });
}

uint16_t ClockGenerationExpert::GetDac1Value() {
    return checked([&](nQXKORES100::tStatus& status) { return proxy->getDac1Value(status); });
}

}  // namespace tamsa::pxie220t
