#pragma once

// What the timing card's kernel driver and the library exchange: the ioctl
// request numbers of the device node and of the terminal files, and the
// records passed through them. Every request with a datum carries 8 in its
// size field whatever the datum's width; the driver moves only the datum's
// own width. Records are little-endian and every byte without a field is
// written as zero.

#include <sys/ioctl.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tamsa::pxi410 {

static_assert(std::endian::native == std::endian::little, "the driver's records are little-endian");

namespace request {

inline constexpr unsigned long kType = 0x0A;

// The device node.
inline constexpr unsigned long reset = 0x00000A0B;
inline constexpr unsigned long resetFrequency = 0x00000A2C;
inline constexpr unsigned long getTime = 0x80080A23;
inline constexpr unsigned long setTime = 0x40080A22;
inline constexpr unsigned long readCurrentTemperature = 0x80080A24;
inline constexpr unsigned long setPtpdState = 0x40080A2F;
inline constexpr unsigned long setGpsState = 0x40080A31;
inline constexpr unsigned long getPtpdState = 0x80080A30;
inline constexpr unsigned long getExtCalTimestamp = 0x80080A49;
inline constexpr unsigned long getExtCalLastTemp = 0x80080A48;
inline constexpr unsigned long getFirmwareRevision = 0xC0080A36;
inline constexpr unsigned long getOscillatorVoltage = 0x80080A50;
inline constexpr unsigned long setOscillatorVoltage = 0x40080A4F;
inline constexpr unsigned long getPLLIsLocked = 0x80080A4A;
inline constexpr unsigned long getTerminalStatePxiTrig = 0x80080A4D;
inline constexpr unsigned long getTerminalStatePfi = 0x80080A4E;

// A terminal file.
inline constexpr unsigned long futureTimeEventState = 0x00000A27;
inline constexpr unsigned long enableFutureTimeEvent = 0x00000A25;
inline constexpr unsigned long disableFutureTimeEvent = 0x00000A26;
inline constexpr unsigned long clearFutureTimeEvents = 0x00000A37;
inline constexpr unsigned long enableTriggerTimestamp = 0x40080A28;
inline constexpr unsigned long disableTriggerTimestamp = 0x00000A29;
inline constexpr unsigned long enableIrig = 0x40080A41;
inline constexpr unsigned long disableIrig = 0x00000A43;
inline constexpr unsigned long readIrigTimestamp = 0x80080A42;
inline constexpr unsigned long getAvailableTimestamps = 0x80080A4B;

// The same numbers by the system's encoding, so that neither form can drift.
static_assert(reset == _IO(kType, 0x0B));
static_assert(resetFrequency == _IO(kType, 0x2C));
static_assert(getTime == _IOR(kType, 0x23, uint64_t));
static_assert(setTime == _IOW(kType, 0x22, uint64_t));
static_assert(readCurrentTemperature == _IOR(kType, 0x24, uint64_t));
static_assert(setPtpdState == _IOW(kType, 0x2F, uint64_t));
static_assert(setGpsState == _IOW(kType, 0x31, uint64_t));
static_assert(getPtpdState == _IOR(kType, 0x30, uint64_t));
static_assert(getExtCalTimestamp == _IOR(kType, 0x49, uint64_t));
static_assert(getExtCalLastTemp == _IOR(kType, 0x48, uint64_t));
static_assert(getFirmwareRevision == _IOWR(kType, 0x36, uint64_t));
static_assert(getOscillatorVoltage == _IOR(kType, 0x50, uint64_t));
static_assert(setOscillatorVoltage == _IOW(kType, 0x4F, uint64_t));
static_assert(getPLLIsLocked == _IOR(kType, 0x4A, uint64_t));
static_assert(getTerminalStatePxiTrig == _IOR(kType, 0x4D, uint64_t));
static_assert(getTerminalStatePfi == _IOR(kType, 0x4E, uint64_t));
static_assert(futureTimeEventState == _IO(kType, 0x27));
static_assert(enableFutureTimeEvent == _IO(kType, 0x25));
static_assert(disableFutureTimeEvent == _IO(kType, 0x26));
static_assert(clearFutureTimeEvents == _IO(kType, 0x37));
static_assert(enableTriggerTimestamp == _IOW(kType, 0x28, uint64_t));
static_assert(disableTriggerTimestamp == _IO(kType, 0x29));
static_assert(enableIrig == _IOW(kType, 0x41, uint64_t));
static_assert(disableIrig == _IO(kType, 0x43));
static_assert(readIrigTimestamp == _IOR(kType, 0x42, uint64_t));
static_assert(getAvailableTimestamps == _IOR(kType, 0x4B, uint64_t));

}  // namespace request

// One command written to a terminal file.
struct TerminalCommand {
    static constexpr uint32_t kFutureTimeEvent = 0;
    static constexpr uint32_t kClock = 1;
    static constexpr uint32_t kClearClock = 4;

    uint32_t type;
    uint32_t reserved4;
    // A future time event's level in its low 32 bits (bytes 8 to 11); a
    // clock's start time.
    uint64_t levelOrStart;
    // A future time event's time; a clock's stop time (all ones: never).
    uint64_t timeOrStop;
    uint32_t highTicks;
    uint32_t lowTicks;
};
static_assert(sizeof(TerminalCommand) == 32);
static_assert(offsetof(TerminalCommand, levelOrStart) == 8);
static_assert(offsetof(TerminalCommand, timeOrStop) == 16);
static_assert(offsetof(TerminalCommand, highTicks) == 24);
static_assert(offsetof(TerminalCommand, lowTicks) == 28);

// The datum of the request that turns trigger time stamping on.
struct TriggerTimestampConfig {
    uint32_t edge;
    uint32_t decimation;
    uint32_t bufferSize;  // in records
};
static_assert(sizeof(TriggerTimestampConfig) == 12);

// One time stamp read from a terminal file.
struct TriggerTimestampRecord {
    uint8_t edge;
    uint8_t reserved[7];
    uint64_t timestamp;  // board time, ns since 1970
};
static_assert(sizeof(TriggerTimestampRecord) == 16);
static_assert(offsetof(TriggerTimestampRecord, timestamp) == 8);

// The firmware revision block; the library reads only its revision word.
struct FirmwareRevisionInfo {
    static constexpr size_t kRevisionWordOffset = 72;
    uint8_t bytes[96];
};
static_assert(sizeof(FirmwareRevisionInfo) == 96);

}  // namespace tamsa::pxi410
