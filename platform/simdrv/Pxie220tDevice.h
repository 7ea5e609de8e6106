// The 220T router's kernel driver: model kind "pxie220t". It serves the 63
// remote calls of the module's channel on the call block of the generic
// remote-call device, checking each block against its own table of the
// layouts: an unknown identifier (0x208009 too) fails with ENOTTY, a wrong
// input or reply size and a non-zero input padding byte with EINVAL. The
// caller's running status is logged, never judged.
//
// State: a register per get/set pair and per read-only word, a level and a
// flag per terminal id 1..131, DACs 0-3, 256 storage words, the two sync
// sources, the counter-reset terminal, the low-range flag, the
// clock-generation image with the last pathSelect, trigger and reset
// counts. Power-on: both sync sources 121, the stop image (all bytes 0 but
// postDividerValue, byte 9, 1) with pathSelect 0, temperature raw 230, PLL
// locked 1, everything else 0. The reset call restores the power-on
// registers; storage words and privileges stay.
//
// Privileges 0-3 belong to the device node; the holder is an open file. A
// holder's repeated acquisition nests at once (counted), a release ends one
// level, releasing what the file does not hold answers kNotHeld, and
// closing the file ends its holds. Acquiring a privilege another file holds
// waits until it is free, or fails with a chosen errno.
//
// Bad arguments (a terminal id outside 1..131, a sync clock other than 0
// and 1, a DAC above 3, a privilege above 3) answer kInvalidArgument with
// nothing changed. The calls this library never makes: 0x208001, 0x208003
// and 0x208007 write their pointer field back incremented by one; results
// and values come from read-only words; the others change nothing.
//
// Scenario: "simdrv.device PATH pxie220t [ID:INDEX=VALUE ...]
// [privileges=wait|ERRNO]" sets power-on values of registers named as for
// sim_220t_set (decimal or 0x); any other option rejects the device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "simdrv/RemoteCallDevice.h"
#include "simdrv/simdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each returns 0, or -1 for an unknown path, id or index.
//
// A register is named by the id of the call that reads it and that call's
// first input field (terminal id for 0x200102 and 0x20011b, which for
// 0x200104, dac for 0x20011e, storage index for 0x200120), else index 0.
// Get only: (0x200116, 0) triggers served, (0x200201, 0) resets served,
// (0x200301, n) holds of privilege n. A value wider than the register is
// refused.
SIMDRV_API int sim_220t_get(const char* path, uint32_t id, uint32_t index, uint64_t* value);
SIMDRV_API int sim_220t_set(const char* path, uint32_t id, uint32_t index, uint64_t value);
SIMDRV_API int sim_220t_image(const char* path, uint8_t image[32], uint32_t* pathSelect);
SIMDRV_API int sim_220t_setImage(const char* path, const uint8_t image[32], uint32_t pathSelect);
// After `skip` more calls of `id`, the next `times` calls (-1: all) fail:
// with errno `err` when it is not 0 (nothing delivered, nothing changed),
// else with returnedStatus `status` (outputs delivered; an error leaves the
// state unchanged, a warning does not). times 0 clears the fault of `id`.
SIMDRV_API int sim_220t_fail(const char* path, uint32_t id, int err, int32_t status, uint32_t skip, int32_t times);
// 0: acquiring a privilege held by another file waits; else it fails with
// errno `err`.
SIMDRV_API int sim_220t_privilegeMode(const char* path, int err);
// The answer of 0x20010d: with hz > 0, elapsed = the requested ticks and
// edges = floor(hz x ticks x 1e-8); with hz 0 the fixed pair. The answer
// comes after delayMs while other calls are served.
SIMDRV_API int sim_220t_setMeasurement(const char* path, double hz, uint64_t edges, uint64_t elapsed,
                                       uint32_t delayMs);
// The calls served since the last restore, every one counted; the id and
// raw input of call `index` (0 the first) when it came while simdrv's log
// was on (sim_drv_setLogging), else -1. At most 64 input bytes are copied;
// inSize is the block's real size.
SIMDRV_API size_t sim_220t_callCount(const char* path);
SIMDRV_API int sim_220t_call(const char* path, size_t index, uint32_t* id, uint8_t in[64], uint32_t* inSize);
// Power-on state, no holds, log and faults cleared.
SIMDRV_API int sim_220t_restore(const char* path);

#ifdef __cplusplus
}

namespace simdrv {

class SIMDRV_API Pxie220tDevice : public RemoteCallDevice {
 public:
  // The driver's answers to a bad argument and to releasing a privilege
  // that the file does not hold.
  static constexpr int32_t kInvalidArgument = -52005;
  static constexpr int32_t kNotHeld = -52026;
  static constexpr uint32_t kTerminals = 131;
  static constexpr uint32_t kPrivileges = 4;
  static constexpr size_t kImageSize = 32;

  using RegisterName = std::pair<uint32_t, uint32_t>;  // (id, index)

  // `powerOn`: registers that differ from the defaults; `privilegeError`:
  // 0 to wait for a privilege, else the errno of a refused acquisition.
  Pxie220tDevice(std::map<RegisterName, uint64_t> powerOn, int privilegeError);

  // The control calls above, for a device found by path.
  bool get(uint32_t id, uint32_t index, uint64_t& value);
  bool set(uint32_t id, uint32_t index, uint64_t value);
  void image(uint8_t (&out)[kImageSize], uint32_t& pathSelect);
  void setImage(const uint8_t (&in)[kImageSize], uint32_t pathSelect);
  bool fail(uint32_t id, int err, int32_t status, uint32_t skip, int32_t times);
  bool setPrivilegeMode(int err);
  bool setMeasurement(double hz, uint64_t edges, uint64_t elapsed, uint32_t delayMs);
  void restore();

  void holdAcrossFork() override;
  void releaseAfterFork(bool inChild) override;

  // Canonical name and byte width of a register, false when there is none.
  static bool registerName(uint32_t id, uint32_t index, RegisterName& name, unsigned& width);

 protected:
  Reply answer(const OpenFile& file, uint32_t request, const CallBlock& block, const std::string& in) override;
  void fileClosed(const OpenFile& file) override;

 private:
  struct Fault {
    int err = 0;
    int32_t status = 0;
    uint32_t skip = 0;
    int32_t times = 0;
  };
  struct Hold {
    const OpenFile* holder = nullptr;
    uint32_t count = 0;
  };
  struct Measurement {
    double hz = 0;
    uint64_t edges = 0;
    uint64_t elapsed = 0;
    uint32_t delayMs = 0;
  };

  class Call;
  // Carries the call out under the state lock, which it may give up while
  // it waits; an errno, or 0 with the reply in `call`.
  int serve(const OpenFile& file, Call& call, std::unique_lock<std::mutex>& lock);
  void powerOnRegisters();
  uint64_t reg(uint32_t id, uint32_t index) const;

  std::mutex stateMutex;
  std::condition_variable holdsChanged;
  const std::map<RegisterName, uint64_t> powerOn;
  const int privilegeErrorAtStart;
  std::map<RegisterName, uint64_t> registers;
  uint8_t currentImage[kImageSize] = {};
  uint32_t currentPathSelect = 0;
  uint64_t triggers = 0;
  uint64_t resets = 0;
  Hold holds[kPrivileges];
  int privilegeError = 0;
  Measurement measurement;
  std::map<uint32_t, Fault> faults;
};

}  // namespace simdrv
#endif
