// The timing card's kernel driver, simulated: model kind "pxi410".
//
//   simdrv.device /dev/<entry> pxi410 [name=value ...]
//
// serves the board's device node and, beside it, the terminal files
// <node>.pfi0 to <node>.pfi2, <node>.trig0 to <node>.trig7 and, unless
// model=410H, <node>.star0 to <node>.star12. No other path beside the node
// exists (opening one fails with ENOENT, as the system answers).
//
// Options (numbers decimal or 0x hexadecimal):
//   model=410|410H  the board model (default 410); fixed once the board exists
//   time=N          board time, ns since 1970 (default 0)
//   temperature=N   raw sensor count, 32 bits
//   firmware=N      the 32-bit word at byte 72 of the firmware revision block
//   extcal=N        time of the last external calibration, s since 1970, 32 bits
//   extcaltemp=X    the temperature stored with it, single precision (strtof)
//   oscillator=N    oscillator control voltage in nV, 64 bits
//   pll=N           the PLL lock byte (0 not locked)
//   trigstate=N     state word of the PXI_Trig terminals, 32 bits
//   pfistate=N      state word of the PFI terminals, 32 bits
// Every value but model starts at 0.
//
// The board clock is frozen: only the set-time request and sim_410_advance
// move it.
//
// Node requests (type 0x0A). Each moves exactly its datum's own width at the
// address passed (1, 4, 8 or 96 bytes), whatever the size field says; a
// datum address of NULL fails with EFAULT; any other request fails with
// ENOTTY:
//   0x00000A0B reset: clears every terminal (output off, time stamping off
//              and its records dropped, IRIG off); commands, signals and
//              counters stay
//   0x00000A2C resetFrequency: counted, nothing else
//   0x80080A23 time (8)            0x40080A22 set time (8)
//   0x80080A24 temperature (4)     0x40080A2F set PTP state (4)
//   0x40080A31 set GPS state (4)   0x80080A30 PTP state (4)
//   0x80080A49 extcal (4)          0x80080A48 extcaltemp (4, float)
//   0xC0080A36 firmware block (96): its input bytes must be zero (else
//              EINVAL); the word at byte 72 is the firmware option, every
//              other byte i is (i + 1), so a reader at a wrong offset shows
//   0x80080A50 oscillator (8)      0x40080A4F set oscillator (8)
//   0x80080A4A PLL byte (1)
//   0x80080A4D trigstate (4)       0x80080A4E pfistate (4)
//
// Terminal files. Requests:
//   0x00000A27 the output state as the result (1 enabled, 0 not)
//   0x00000A25 output on          0x00000A26 output off
//   0x00000A37 clears the future time events (counted)
//   0x40080A28 time stamping on with the 12-byte config {edge, decimation,
//              bufferSize}: bufferSize 0 fails with EINVAL; decimation 0 acts
//              as 1; waiting records are dropped; the first edge after it and
//              every decimation-th edge after that are stamped
//   0x00000A29 time stamping off: waiting records are dropped
//   0x40080A41 IRIG on with the byte given     0x00000A43 IRIG off
//   0x80080A42 IRIG time stamp (8): the board time; EPERM while IRIG is off
//   0x80080A4B the count of waiting records (4); EPERM while time stamping
//              is off
// Writes: exactly 32 bytes of type 0 (future time event), 1 (clock) or 4
// (clear clock) with all reserved bytes zero, and for a clock highTicks +
// lowTicks >= 20; anything else fails with EINVAL. An event whose time t has
// 0 < t <= board time fails with ETIME (t = 0 is always accepted). Accepted
// records are kept for sim_410_commands while simdrv's call log is on
// (sim_drv_setLogging); the driver does nothing else with them.
// Records: a FIFO of at most bufferSize 16-byte records {edge byte, 7 zero
// bytes, 64-bit time}; the descriptor polls POLLIN exactly while records
// wait. read returns whole records up to the count the size asks for, fails
// with EINVAL for a size below one record, with EAGAIN when none wait, and
// once with EOVERFLOW after records were lost (the kept records stay for the
// next read). No more than 1,048,576 records wait, whatever bufferSize says.
//
// Every call of a program on these paths is also in simdrv's call log, while
// that is on (sim_drv_setLogging).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "simdrv/simdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Control functions. Paths are the full paths of the node or of a terminal
// file; each function returns -1 (0 for sim_410_commands) for a path that is
// no 410 node or terminal file of the kind a function takes.

// Sets a scenario option at run time (any but model); 0, or -1 when the
// option or its value is refused.
SIMDRV_API int sim_410_set(const char* node, const char* option, const char* value);

// Moves the board clock on by ns (modulo 2^64); 0 or -1.
SIMDRV_API int sim_410_advance(const char* node, uint64_t ns);

// A burst of `count` edges now, at first + k * period (k = 0 .. count-1),
// recorded with the low byte of `edge`. Only while time stamping is on, and
// subject to the decimation, are they stamped; records beyond bufferSize are
// lost, which the next read reports as EOVERFLOW. 0 or -1.
SIMDRV_API int sim_410_edges(const char* file, uint64_t first, uint64_t period, uint32_t count, uint32_t edge);

// Appends a segment to the terminal's input signal: `count` edges at
// first + k * period (count 0: without end, so later segments are never
// reached); count 0 with period 0 clears the whole signal instead. The edges
// are taken in order of the segments (a later segment may start earlier: a
// time jump) and subject to the decimation; while time stamping is on, the
// FIFO is topped up from the signal whenever the program polls, reads or
// counts, never past bufferSize (a signal never overflows). 0 or -1.
SIMDRV_API int sim_410_signal(const char* file, uint64_t first, uint64_t period, uint32_t count, uint32_t edge);

// The next `times` (-1: every later) calls of `op` on `path` are answered
// with `result` and errno `err`, unserved (no datum written, nothing read
// or recorded); times 0 removes the injections of `op` (for "ioctl", of
// that request) on the path. Injections are taken in the order given.
//   "open"   fails with -1 and errno err (result is not used)
//   "ioctl"  of `request`, or of any request when it is 0: returns result;
//            with err 0 that is a success without the datum
//   "read", "write"  return result; a write with err 0 is a short write
//   A result of 0 or more with err 0 leaves errno as it was, as a
//   successful system call does.
//   "poll"   result is the revents to report (0: a time-out at once;
//            POLLHUP, POLLERR, POLLIN...); err != 0 fails the poll with it
// 0, or -1 for an unknown path or op or times below -1.
SIMDRV_API int sim_410_inject(const char* path, const char* op, unsigned long request, long result, int err,
                              int times);

// A value of the simulated board; -1 when the path or the item is unknown.
// 64-bit values above 2^63 - 1 come back as their two's complement.
//   node:     "time", "resets", "frequencyResets", "oscillator" (nV)
//   terminal: "output" (1 on), "outputEnables", "outputDisables",
//             "outputOffAt" (CLOCK_MONOTONIC ns at which the last output-off
//             request arrived, 0 before any), "eventsCleared",
//             "timestamping" (1 on), "edge", "decimation" and "bufferSize"
//             (of the last config, as sent), "waiting" (records in the FIFO
//             now), "reads" (read calls)
//   any path: "opens" (successful), "closes", "openNow", "maxOpen" (most at
//             once), "flags" (of the last open)
SIMDRV_API long long sim_410_query(const char* path, const char* item);

// Copies up to `size` bytes of the 32-byte records the terminal accepted
// while simdrv's call log was on, in order, byte for byte, into buffer
// (which may be NULL when size is 0); returns their full length in bytes.
SIMDRV_API size_t sim_410_commands(const char* file, void* buffer, size_t size);

// Copies up to `count` arrival times of the records sim_410_commands gives,
// one per record in the same order (CLOCK_MONOTONIC ns at which the write
// arrived), into times (which may be NULL when count is 0); returns the
// number of records.
SIMDRV_API size_t sim_410_commandTimes(const char* file, uint64_t* times, size_t count);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simdrv {

// The board's node; its terminal files are companion models sharing the
// board's state, which one mutex guards.
class SIMDRV_API Pxi410Device : public Model {
 public:
  struct Board;
  class Terminal;

  explicit Pxi410Device(std::shared_ptr<Board> board);
  ~Pxi410Device() override;

  std::unique_ptr<OpenFile> open(int flags) override;
  std::vector<std::pair<std::string, std::shared_ptr<Model>>> companions(const std::string& path) override;

  const std::shared_ptr<Board>& board() const { return state; }

  // The board's lock, which its terminal files share.
  void holdAcrossFork() override;
  void releaseAfterFork(bool inChild) override;

 private:
  std::shared_ptr<Board> state;
};

}  // namespace simdrv
#endif
