/*
 * Simulates a timing board in memory: a node with a clock and board values, and terminal files
 * that check commands and hand out time-stamped edges. A call on an open file takes the board's
 * mutex, lets an injected answer end it first, then works on the shared Board or TerminalState.
 * Edges enter a terminal's FIFO at once through sim_410_edges, or are queued by sim_410_signal and
 * drawn in when a file is read, polled or asked for its count. Code that changes a FIFO must call
 * syncReadiness afterwards, or descriptors no longer match it. makePxi410Device builds the board,
 * and companions then creates its terminals.
 */
#include "simdrv/Pxi410Device.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <mutex>

#include "simdrv/Kinds.h"

namespace simdrv {

namespace {

// The driver's requests, written out as the driver documents them.
constexpr unsigned long kReset = 0x00000A0B;
constexpr unsigned long kResetFrequency = 0x00000A2C;
constexpr unsigned long kGetTime = 0x80080A23;
constexpr unsigned long kSetTime = 0x40080A22;
constexpr unsigned long kTemperature = 0x80080A24;
constexpr unsigned long kSetPtpdState = 0x40080A2F;
constexpr unsigned long kSetGpsState = 0x40080A31;
constexpr unsigned long kGetPtpdState = 0x80080A30;
constexpr unsigned long kExtCalTimestamp = 0x80080A49;
constexpr unsigned long kExtCalTemperature = 0x80080A48;
constexpr unsigned long kFirmwareRevision = 0xC0080A36;
constexpr unsigned long kGetOscillator = 0x80080A50;
constexpr unsigned long kSetOscillator = 0x40080A4F;
constexpr unsigned long kPllLocked = 0x80080A4A;
constexpr unsigned long kTrigState = 0x80080A4D;
constexpr unsigned long kPfiState = 0x80080A4E;

// The terminal files answer the requests from here on, the node those above; either kind refuses
// the other's with ENOTTY.
constexpr unsigned long kOutputState = 0x00000A27;
constexpr unsigned long kOutputOn = 0x00000A25;
constexpr unsigned long kOutputOff = 0x00000A26;
constexpr unsigned long kClearEvents = 0x00000A37;
constexpr unsigned long kTimestampingOn = 0x40080A28;
constexpr unsigned long kTimestampingOff = 0x00000A29;
constexpr unsigned long kIrigOn = 0x40080A41;
constexpr unsigned long kIrigOff = 0x00000A43;
constexpr unsigned long kIrigTimestamp = 0x80080A42;
constexpr unsigned long kWaitingCount = 0x80080A4B;

constexpr size_t kCommandBytes = 32;
constexpr size_t kConfigBytes = 12;
constexpr size_t kRecordBytes = 16;
constexpr size_t kFirmwareBytes = 96;
constexpr size_t kFirmwareWordOffset = 72;
constexpr uint64_t kMinClockTicks = 20;
// Upper limit of one FIFO, 1048576 records, however large a buffer the program asks for. It also
// bounds how much an endless signal can put there.
constexpr uint64_t kMaxWaiting = uint64_t{1} << 20;

// The arrival of a call, on the clock a test reads too.
uint64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

int fail(int err) {
  errno = err;
  return -1;
}

uint32_t le32(const unsigned char* bytes) {
  uint32_t value;
  // Copied rather than cast, since a field inside a byte block need not be aligned for its type.
  memcpy(&value, bytes, sizeof value);
  return value;
}

uint64_t le64(const unsigned char* bytes) {
  uint64_t value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

bool allZero(const unsigned char* bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A number in decimal or 0x hexadecimal, nothing else around it.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& out) {
  unsigned base = 10;
  size_t pos = 0;
  // A bare "0x" has size 2 and so stays decimal, where the x is refused as a digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  if (pos == text.size()) return false;
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tests the limit before multiplying, so the value cannot wrap even when max is the largest
    // uint64_t. With max 255, "255" passes its last digit because 25 <= (255 - 5) / 10 = 25, while
    // "256" fails because 25 > (255 - 6) / 10 = 24.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  out = value;
  return true;
}

bool parseFloat(const std::string& text, float& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  float value = strtof(text.c_str(), &end);
  // The number must reach the end of the text, and a value outside float's range is refused; out
  // is left alone in both cases.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  out = value;
  return true;
}

// A prepared answer for one kind of call on one path. For an ioctl, request 0 matches every
// request; for the other operations the request plays no part.
struct Injection {
  std::string op;
  unsigned long request;
  long result;
  int err;
  int times;  // -1: without end
};

struct Record {
  uint8_t edge;
  uint64_t time;
};

// A run of evenly spaced edges still to arrive: edge i is at first + i * period.
struct Segment {
  uint64_t first;
  uint64_t period;
  uint32_t count;  // 0: without end
  uint8_t edge;
  // Edges of this segment already passed, those skipped by decimation included, so it is also the
  // index of the next edge.
  uint64_t taken = 0;
};

class TerminalFile;

// Open and close counts and the injections of one path.
struct PathState {
  uint64_t opens = 0;
  uint64_t closes = 0;
  uint64_t openNow = 0;
  uint64_t maxOpen = 0;
  int flags = 0;
  std::list<Injection> injections;

  // Finds the first matching injection in the order they were added and uses up one of its times.
  // The answer is copied out before a spent entry is erased, and an entry with times -1 stays for
  // good, hiding later ones for the same call. Needs the board's mutex.
  bool take(const std::string& op, unsigned long request, long& result, int& err) {
    for (auto it = injections.begin(); it != injections.end(); ++it) {
      if (it->op != op || (op == "ioctl" && it->request != 0 && it->request != request)) continue;
      result = it->result;
      err = it->err;
      if (it->times > 0 && --it->times == 0) injections.erase(it);
      return true;
    }
    return false;
  }

  void remove(const std::string& op, unsigned long request) {
    // An ioctl entry goes only when its request is equal, so removing request 0 drops the
    // match-all entries and keeps those for single requests.
    injections.remove_if([&](const Injection& i) { return i.op == op && (op != "ioctl" || i.request == request); });
  }

  bool item(const std::string& name, long long& value) const {
    if (name == "opens") value = static_cast<long long>(opens);
    else if (name == "closes") value = static_cast<long long>(closes);
    else if (name == "openNow") value = static_cast<long long>(openNow);
    else if (name == "maxOpen") value = static_cast<long long>(maxOpen);
    else if (name == "flags") value = flags;
    else return false;
    return true;
  }
};

// One terminal file of the board.
struct TerminalState {
  PathState path;
  bool output = false;
  uint64_t outputEnables = 0;
  uint64_t outputDisables = 0;
  uint64_t outputOffAt = 0;
  uint64_t eventsCleared = 0;
  bool timestamping = false;
  uint32_t edge = 0;
  uint32_t decimation = 0;  // as configured; 0 acts as 1
  uint32_t bufferSize = 0;
  std::deque<Record> fifo;
  bool overflow = false;
  uint64_t edgesSeen = 0;  // since time stamping was turned on
  std::deque<Segment> signal;
  uint64_t reads = 0;
  bool irigOn = false;
  uint8_t irig = 0;
  std::string commands;
  std::vector<uint64_t> commandTimes;  // one per record of commands
  std::vector<TerminalFile*> files;  // open files that took part in a call

  uint64_t every() const { return decimation == 0 ? 1 : decimation; }
  // The configured size is kept as given for queries; the limit is applied here.
  uint64_t capacity() const { return bufferSize < kMaxWaiting ? bufferSize : kMaxWaiting; }
  // The comparison keeps the unsigned subtraction from wrapping when the FIFO is full.
  uint64_t room() const { return fifo.size() < capacity() ? capacity() - fifo.size() : 0; }
  // Edges to pass before the next one that is stamped.
  uint64_t untilStamped() const {
    // The first edge after time stamping starts is stamped, then one in every(). With decimation 4
    // and 6 edges seen the phase is 2, so 2 more pass unstamped; with 8 seen the next one is
    // stamped.
    uint64_t phase = edgesSeen % every();
    return phase == 0 ? 0 : every() - phase;
  }

  // Drops the waiting records and a pending overflow but keeps the queued signal, which goes on
  // from where it stood once time stamping is turned on again.
  void stopTimestamping() {
    timestamping = false;
    fifo.clear();
    overflow = false;
  }

  // The terminal's part of a board reset. Counters, logged commands, injections and the queued
  // signal outlive it.
  void clear() {
    output = false;
    stopTimestamping();
    irigOn = false;
  }

  // Delivers count edges at once, as if nobody had read in between: stamped edges beyond the free
  // room are lost and flagged as an overflow. Edges that arrive while time stamping is off leave
  // no trace.
  void burst(uint64_t first, uint64_t period, uint32_t count, uint8_t edgeCode) {
    if (!timestamping) return;
    uint64_t skip = untilStamped();
    // Counts the edges at skip, skip + every() and so on below count. With decimation 3, 4 edges
    // seen and count 10, skip is 2 and (10 - 1 - 2) / 3 + 1 = 3 edges are stamped: numbers 2, 5
    // and 8.
    uint64_t stamped = skip < count ? (count - 1 - skip) / every() + 1 : 0;
    uint64_t kept = stamped < room() ? stamped : room();
    for (uint64_t j = 0; j < kept; ++j) fifo.push_back({edgeCode, first + (skip + j * every()) * period});
    if (stamped > kept) overflow = true;
    // Lost and unstamped edges count too, so the decimation phase carries on into the next burst.
    edgesSeen += count;
  }

  // Draws queued edges into the FIFO while there is room. Unlike burst it cannot overflow: what
  // does not fit stays in the signal until records are read, which is also what ends the loop on
  // an endless segment.
  void topUp() {
    if (!timestamping) return;
    while (!signal.empty() && room() > 0) {
      Segment& segment = signal.front();
      uint64_t remaining =
          segment.count == 0 ? std::numeric_limits<uint64_t>::max() : segment.count - segment.taken;
      uint64_t skip = untilStamped();
      // The segment ends before the next stamped edge. Its edges still move the phase: with
      // decimation 4 and 1 edge seen, skip is 3, so a remaining segment of 2 is used up and the
      // next segment skips just 1.
      if (skip >= remaining) {
        edgesSeen += remaining;
        signal.pop_front();
        continue;
      }
      segment.taken += skip;
      edgesSeen += skip;
      fifo.push_back({segment.edge, segment.first + segment.taken * segment.period});
      ++segment.taken;
      ++edgesSeen;
      // Popping a finished segment here keeps remaining above zero at the top of the loop. An
      // endless segment stays in front, so segments queued behind it wait until the signal is
      // cleared.
      if (segment.count != 0 && segment.taken == segment.count) signal.pop_front();
    }
  }

  // Defined after TerminalFile, whose complete type it needs.
  void syncReadiness();

  bool item(const std::string& name, long long& value) const {
    if (name == "output") value = output ? 1 : 0;
    else if (name == "outputEnables") value = static_cast<long long>(outputEnables);
    else if (name == "outputDisables") value = static_cast<long long>(outputDisables);
    else if (name == "outputOffAt") value = static_cast<long long>(outputOffAt);
    else if (name == "eventsCleared") value = static_cast<long long>(eventsCleared);
    else if (name == "timestamping") value = timestamping ? 1 : 0;
    else if (name == "edge") value = edge;
    else if (name == "decimation") value = decimation;
    else if (name == "bufferSize") value = bufferSize;
    else if (name == "waiting") value = static_cast<long long>(fifo.size());
    else if (name == "reads") value = static_cast<long long>(reads);
    else return path.item(name, value);
    return true;
  }
};

}  // namespace

// The state shared by the node, its terminals, their open files and the control functions. The
// mutex guards all of it once the board is in use; the methods here do not lock and expect the
// caller to hold it.
struct Pxi410Device::Board {
  std::mutex mutex;
  bool model410H = false;
  // Does not run by itself: it moves through the set-time request, the time option and
  // sim_410_advance.
  uint64_t time = 0;
  uint32_t temperature = 0;
  uint32_t firmware = 0;
  uint32_t extcal = 0;
  float extcaltemp = 0.0f;
  uint64_t oscillator = 0;
  uint8_t pll = 0;
  uint32_t trigstate = 0;
  uint32_t pfistate = 0;
  int32_t ptpdState = 0;
  int32_t gpsState = 0;
  uint64_t resets = 0;
  uint64_t frequencyResets = 0;
  PathState node;
  // Open files and Terminal objects hold references into this map. Inserting into a std::map
  // leaves them valid, but erasing an entry would not.
  std::map<std::string, TerminalState> terminals;  // by file suffix

  // A scenario option; at creation model is taken too.
  bool apply(const std::string& name, const std::string& value, bool creating, std::string& error) {
    uint64_t number = 0;
    // Parses the value into number and words the error; on failure the field concerned keeps its
    // old value.
    auto unsignedValue = [&](uint64_t max) {
      if (parseNumber(value, max, number)) return true;
      error = "pxi410: bad value for " + name + ": " + value;
      return false;
    };
    if (name == "model") {
      // The model decides which terminals companions creates, so a later change would not fit the
      // files that already exist.
      if (!creating) {
        error = "pxi410: the model is fixed once the board exists";
        return false;
      }
      if (value != "410" && value != "410H") {
        error = "pxi410: model=410 or model=410H, not " + value;
        return false;
      }
      model410H = value == "410H";
    } else if (name == "time" || name == "oscillator") {
      if (!unsignedValue(std::numeric_limits<uint64_t>::max())) return false;
      (name == "time" ? time : oscillator) = number;
    } else if (name == "temperature" || name == "firmware" || name == "extcal" || name == "trigstate" ||
               name == "pfistate") {
      // The range is checked before the cast below, so a value too large for 32 bits is an error
      // and is not cut short.
      if (!unsignedValue(std::numeric_limits<uint32_t>::max())) return false;
      uint32_t word = static_cast<uint32_t>(number);
      if (name == "temperature") temperature = word;
      else if (name == "firmware") firmware = word;
      else if (name == "extcal") extcal = word;
      else if (name == "trigstate") trigstate = word;
      else pfistate = word;
    } else if (name == "pll") {
      if (!unsignedValue(std::numeric_limits<uint8_t>::max())) return false;
      pll = static_cast<uint8_t>(number);
    } else if (name == "extcaltemp") {
      if (!parseFloat(value, extcaltemp)) {
        error = "pxi410: bad value for extcaltemp: " + value;
        return false;
      }
    } else {
      error = "pxi410: unknown option " + name;
      return false;
    }
    return true;
  }

  bool item(const std::string& name, long long& value) const {
    if (name == "time") value = static_cast<long long>(time);
    else if (name == "resets") value = static_cast<long long>(resets);
    else if (name == "frequencyResets") value = static_cast<long long>(frequencyResets);
    else if (name == "oscillator") value = static_cast<long long>(oscillator);
    else return node.item(name, value);
    return true;
  }
};

namespace {

using Board = Pxi410Device::Board;

// An open file of the board: counts itself in and out of its path.
class CountedFile : public OpenFile {
 public:
  // Counts nothing itself: openPath has already counted the open under the mutex. The constructor
  // must not lock the mutex, because openPath still holds it.
  CountedFile(std::shared_ptr<Board> owner, PathState& counts) : board(std::move(owner)), path(counts) {}
  ~CountedFile() override {
    std::lock_guard<std::mutex> lock(board->mutex);
    ++path.closes;
    --path.openNow;
  }

  bool answerPoll(short, short& revents, int& error) override {
    std::lock_guard<std::mutex> lock(board->mutex);
    long result = 0;
    int err = 0;
    // Without an injection the answer is false and the outputs stay untouched. With one, the error
    // goes out through the parameter and errno is left alone.
    if (!path.take("poll", 0, result, err)) return false;
    error = err;
    revents = static_cast<short>(result);
    return true;
  }

 protected:
  // An injected answer of `op`; false when there is none. A failure sets
  // errno, a success leaves it alone as the system does. Called with the
  // board's mutex held.
  bool injected(const char* op, unsigned long request, long& result) {
    int err = 0;
    if (!path.take(op, request, result, err)) return false;
    if (err != 0 || result < 0) errno = err;
    return true;
  }

  // Shared ownership keeps the board alive while a file is open; path below refers into that
  // board.
  std::shared_ptr<Board> board;
  PathState& path;
};

// Opens one path of the board, or fails as an injection says.
template <class File, class... Args>
std::unique_ptr<OpenFile> openPath(const std::shared_ptr<Board>& board, PathState& path, int flags, Args&&... args) {
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(board->mutex);
    // Recorded even when an injection then makes the open fail, whereas opens and openNow count
    // successful opens.
    path.flags = flags;
    long result = 0;
    if (!path.take("open", 0, result, err)) {
      ++path.opens;
      if (++path.openNow > path.maxOpen) path.maxOpen = path.openNow;
      return std::make_unique<File>(board, path, std::forward<Args>(args)...);
    }
  }
  // Set after the lock is released, as the last step, so nothing in between can change what the
  // caller reads.
  errno = err;
  return nullptr;
}

class NodeFile : public CountedFile {
 public:
  using CountedFile::CountedFile;

  // Answers the board-wide requests. An injected answer comes first and replaces the request
  // altogether, so an injected reset, for example, resets nothing and is not counted.
  int ioctl(unsigned long request, void* argument) override {
    std::lock_guard<std::mutex> lock(board->mutex);
    long result = 0;
    if (injected("ioctl", request, result)) return static_cast<int>(result);
    Board& b = *board;
    switch (request) {
      case kReset:
        ++b.resets;
        // Clearing empties each FIFO behind the backs of the open terminal files, so their
        // readiness has to be brought up to date here.
        for (auto& [suffix, terminal] : b.terminals) {
          terminal.clear();
          terminal.syncReadiness();
        }
        return 0;
      case kResetFrequency:
        ++b.frequencyResets;
        return 0;
      case kGetTime: return put(argument, b.time);
      case kSetTime: return get(argument, b.time);
      case kTemperature: return put(argument, b.temperature);
      case kSetPtpdState: return get(argument, b.ptpdState);
      case kSetGpsState: return get(argument, b.gpsState);
      case kGetPtpdState: return put(argument, b.ptpdState);
      case kExtCalTimestamp: return put(argument, b.extcal);
      case kExtCalTemperature: return put(argument, b.extcaltemp);
      case kFirmwareRevision: return firmwareRevision(argument);
      case kGetOscillator: return put(argument, b.oscillator);
      case kSetOscillator: return get(argument, b.oscillator);
      case kPllLocked: return put(argument, b.pll);
      case kTrigState: return put(argument, b.trigstate);
      case kPfiState: return put(argument, b.pfistate);
      default: return fail(ENOTTY);
    }
  }

  ssize_t read(void*, size_t) override { return plain("read"); }
  ssize_t write(const void*, size_t) override { return plain("write"); }

 private:
  template <class T>
  static int put(void* argument, const T& value) {
    if (!argument) return fail(EFAULT);
    // The number of bytes written comes from the type of the Board field: one for pll, four for
    // temperature, eight for time. Changing a field's type changes what the program's buffer
    // receives.
    memcpy(argument, &value, sizeof value);
    return 0;
  }
  template <class T>
  static int get(const void* argument, T& value) {
    if (!argument) return fail(EFAULT);
    memcpy(&value, argument, sizeof value);
    noteCallData(argument, sizeof value);
    return 0;
  }

  // Works in place on the caller's block of 96 bytes, which must arrive zeroed or the call fails
  // with EINVAL and leaves it as it was.
  int firmwareRevision(void* argument) {
    if (!argument) return fail(EFAULT);
    unsigned char block[kFirmwareBytes];
    memcpy(block, argument, sizeof block);
    if (!allZero(block, 0, sizeof block)) return fail(EINVAL);
    // Fills each byte with its offset plus one, so byte 0 is 1 and byte 95 is 96; the firmware
    // word then replaces bytes 72 to 75.
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i + 1);
    memcpy(block + kFirmwareWordOffset, &board->firmware, sizeof board->firmware);
    memcpy(argument, block, sizeof block);
    return 0;
  }

  // The node has no byte stream: only an injection answers.
  ssize_t plain(const char* op) {
    std::lock_guard<std::mutex> lock(board->mutex);
    long result = 0;
    if (injected(op, 0, result)) return result;
    return fail(EINVAL);
  }
};

class TerminalFile : public CountedFile {
 public:
  TerminalFile(std::shared_ptr<Board> owner, PathState& counts, TerminalState& state)
      : CountedFile(std::move(owner), counts), terminal(state) {}
  ~TerminalFile() override {
    // Takes this file off the list before the object goes, or syncReadiness would call a dead
    // file. The lock ends with this body, so the base destructor can take the same mutex again.
    std::lock_guard<std::mutex> lock(board->mutex);
    std::erase(terminal.files, this);
  }

  // The descriptor is known once the program calls with it; from then on
  // its readiness follows the FIFO.
  void setReady(bool ready) {
    // Acts on a change only, so repeated calls with the same state neither signal twice nor drain
    // an unsignalled descriptor.
    if (ready == signalled) return;
    if (ready) {
      signal();
    } else {
      drainSignal();
    }
    signalled = ready;
  }

  int ioctl(unsigned long request, void* argument) override {
    // Taken before the lock, so time spent waiting for another call does not shift the recorded
    // arrival.
    const uint64_t arrived = monotonicNow();
    std::lock_guard<std::mutex> lock(board->mutex);
    list();
    long result = 0;
    if (injected("ioctl", request, result)) return static_cast<int>(result);
    int outcome = serve(request, argument, arrived);
    // Updating the descriptors may change errno, which the program must see as the request left
    // it.
    const int err = errno;
    terminal.syncReadiness();
    errno = err;
    return outcome;
  }

  // Checks a command and logs it, without carrying it out: no output, clock or FIFO changes, which
  // is why readiness is not updated here.
  ssize_t write(const void* data, size_t size) override {
    const uint64_t arrived = monotonicNow();
    std::lock_guard<std::mutex> lock(board->mutex);
    list();
    long result = 0;
    if (injected("write", 0, result)) return result;
    if (size != kCommandBytes) return fail(EINVAL);
    if (!data) return fail(EFAULT);
    unsigned char bytes[kCommandBytes];
    memcpy(bytes, data, sizeof bytes);
    noteCallData(bytes, sizeof bytes);
    switch (le32(bytes)) {
      case 0: {
        if (!allZero(bytes, 4, 8) || !allZero(bytes, 12, 16) || !allZero(bytes, 24, 32)) return fail(EINVAL);
        uint64_t time = le64(bytes + 16);
        // Time 0 skips the check; any other time must lie after the board's clock, and one equal
        // to it is already too late.
        if (time != 0 && time <= board->time) return fail(ETIME);
        break;
      }
      case 1:
        if (!allZero(bytes, 4, 8)) return fail(EINVAL);
        // Added in 64 bits, so two large values cannot wrap to a small sum. 10 + 10 is accepted,
        // 10 + 9 is refused.
        if (uint64_t{le32(bytes + 24)} + le32(bytes + 28) < kMinClockTicks) return fail(EINVAL);
        break;
      case 4:
        if (!allZero(bytes, 4, 32)) return fail(EINVAL);
        break;
      default:
        return fail(EINVAL);
    }
    // Kept for the tests that read them; a long run keeps none.
    if (callLogging()) {
      terminal.commands.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
      terminal.commandTimes.push_back(arrived);
    }
    return static_cast<ssize_t>(sizeof bytes);
  }

  ssize_t read(void* buffer, size_t size) override {
    std::lock_guard<std::mutex> lock(board->mutex);
    list();
    // Counted ahead of the injection, so reads that end in an injected answer are included.
    ++terminal.reads;
    long result = 0;
    if (injected("read", 0, result)) return result;
    // Draws queued edges before the read, so a waiting signal is seen even if nobody polled; the
    // readiness update after it reflects what is left over.
    terminal.topUp();
    ssize_t outcome = take(buffer, size);
    const int err = errno;
    terminal.syncReadiness();
    errno = err;
    return outcome;
  }

  // Lets a queued signal make the descriptor ready: sim_410_signal itself only queues the edges.
  void beforePoll(short) override {
    std::lock_guard<std::mutex> lock(board->mutex);
    list();
    terminal.topUp();
    terminal.syncReadiness();
  }

 private:
  // Adds the file to the terminal's list at its first call, once. The list holds plain pointers,
  // which the destructor takes out again.
  void list() {
    if (listed) return;
    terminal.files.push_back(this);
    listed = true;
  }

  // Carries out a request under the mutex held by ioctl, which also updates readiness afterwards;
  // so the cases may change the FIFO freely.
  int serve(unsigned long request, void* argument, uint64_t arrived) {
    switch (request) {
      case kOutputState:
        // The state is the return value itself; the argument is not used.
        return terminal.output ? 1 : 0;
      case kOutputOn:
        terminal.output = true;
        ++terminal.outputEnables;
        return 0;
      case kOutputOff:
        terminal.output = false;
        ++terminal.outputDisables;
        terminal.outputOffAt = arrived;
        return 0;
      case kClearEvents:
        ++terminal.eventsCleared;
        return 0;
      case kTimestampingOn: {
        if (!argument) return fail(EFAULT);
        unsigned char config[kConfigBytes];
        memcpy(config, argument, sizeof config);
        noteCallData(config, sizeof config);
        // A buffer of 0 is refused before anything is changed, so a time stamping already running
        // goes on with its old settings and records.
        if (le32(config + 8) == 0) return fail(EINVAL);
        terminal.stopTimestamping();
        terminal.edge = le32(config);
        terminal.decimation = le32(config + 4);
        terminal.bufferSize = le32(config + 8);
        // Restarts the decimation phase, so the first edge after this call is stamped whatever
        // came before.
        terminal.edgesSeen = 0;
        terminal.timestamping = true;
        return 0;
      }
      case kTimestampingOff:
        terminal.stopTimestamping();
        return 0;
      case kIrigOn:
        if (!argument) return fail(EFAULT);
        memcpy(&terminal.irig, argument, sizeof terminal.irig);
        noteCallData(&terminal.irig, sizeof terminal.irig);
        terminal.irigOn = true;
        return 0;
      case kIrigOff:
        terminal.irigOn = false;
        return 0;
      case kIrigTimestamp:
        // Checked ahead of the argument: with the mode off the call gives EPERM even for a null
        // pointer.
        if (!terminal.irigOn) return fail(EPERM);
        if (!argument) return fail(EFAULT);
        memcpy(argument, &board->time, sizeof board->time);
        return 0;
      case kWaitingCount: {
        if (!terminal.timestamping) return fail(EPERM);
        if (!argument) return fail(EFAULT);
        // Includes queued edges as far as they fit, so the count matches what a read with a large
        // enough buffer would return. It fits 32 bits because the FIFO is limited to kMaxWaiting.
        terminal.topUp();
        uint32_t count = static_cast<uint32_t>(terminal.fifo.size());
        memcpy(argument, &count, sizeof count);
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

  ssize_t take(void* buffer, size_t size) {
    // An overflow is reported once, ahead of the records, and by itself takes none: the next read
    // returns those kept before the loss.
    if (terminal.overflow) {
      terminal.overflow = false;
      return fail(EOVERFLOW);
    }
    // Comes before the checks of size and buffer, so an empty FIFO gives EAGAIN even for a buffer
    // that is too small.
    if (terminal.fifo.empty()) return fail(EAGAIN);
    if (size < kRecordBytes) return fail(EINVAL);
    if (!buffer) return fail(EFAULT);
    // Whole records only: a buffer of 40 bytes gets at most two, and the call returns 32.
    size_t count = size / kRecordBytes;
    if (count > terminal.fifo.size()) count = terminal.fifo.size();
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const Record& record = terminal.fifo.front();
      // Byte 0 is the edge, bytes 1 to 7 stay zero and bytes 8 to 15 hold the time.
      unsigned char bytes[kRecordBytes] = {};
      bytes[0] = record.edge;
      memcpy(bytes + 8, &record.time, sizeof record.time);
      memcpy(out + i * kRecordBytes, bytes, sizeof bytes);
      terminal.fifo.pop_front();
    }
    return static_cast<ssize_t>(count * kRecordBytes);
  }

  TerminalState& terminal;
  bool listed = false;
  bool signalled = false;
};

void TerminalState::syncReadiness() {
  // All listed files share the one FIFO, so a read through one of them can end the readiness of
  // the others.
  for (TerminalFile* file : files) file->setReady(!fifo.empty());
}

}  // namespace

// One terminal file of the board, a companion of the node.
class Pxi410Device::Terminal : public Model {
 public:
  Terminal(std::shared_ptr<Board> owner, TerminalState& state) : board(std::move(owner)), terminal(state) {}

  std::unique_ptr<OpenFile> open(int flags) override {
    // The second use of terminal reaches the file's constructor, next to its path counts. Each
    // open makes a new file on the same state.
    return openPath<TerminalFile>(board, terminal.path, flags, terminal);
  }

  std::shared_ptr<Board> board;
  TerminalState& terminal;
};

Pxi410Device::Pxi410Device(std::shared_ptr<Board> owner) : state(std::move(owner)) {}
Pxi410Device::~Pxi410Device() = default;

std::unique_ptr<OpenFile> Pxi410Device::open(int flags) { return openPath<NodeFile>(state, state->node, flags); }

// Keeps other threads from being midway through a change of the board until releaseAfterFork
// unlocks the mutex. The two must be called as a pair, by the same thread.
void Pxi410Device::holdAcrossFork() { state->mutex.lock(); }

void Pxi410Device::releaseAfterFork(bool) { state->mutex.unlock(); }

std::vector<std::pair<std::string, std::shared_ptr<Model>>> Pxi410Device::companions(const std::string& path) {
  std::vector<std::string> suffixes;
  for (int i = 0; i < 3; ++i) suffixes.push_back("pfi" + std::to_string(i));
  for (int i = 0; i < 8; ++i) suffixes.push_back("trig" + std::to_string(i));
  // Read before the lock is taken, which works because the model cannot change after creation. A
  // 410 gets 3 + 8 + 13 = 24 terminals, a 410H the first 11.
  if (!state->model410H) {
    for (int i = 0; i < 13; ++i) suffixes.push_back("star" + std::to_string(i));
  }
  std::vector<std::pair<std::string, std::shared_ptr<Model>>> out;
  std::lock_guard<std::mutex> lock(state->mutex);
  for (const std::string& suffix : suffixes) {
    // Creates the state at the first call and finds the same one later, so repeated calls share
    // counts and FIFOs.
    TerminalState& terminal = state->terminals[suffix];
    out.emplace_back(path + "." + suffix, std::make_shared<Terminal>(state, terminal));
  }
  return out;
}

// Applies the options in order, so a later one overrides an earlier one of the same name, and the
// first bad one ends the creation. No lock is needed, as nobody else knows the board yet.
std::shared_ptr<Model> makePxi410Device(const std::vector<std::string>& options, std::string& error) {
  auto board = std::make_shared<Pxi410Device::Board>();
  for (const std::string& option : options) {
    size_t equals = option.find('=');
    if (equals == std::string::npos) {
      error = "pxi410: options are name=value: " + option;
      return nullptr;
    }
    // Split at the first equals sign; the rest, further equals signs included, is the value.
    if (!board->apply(option.substr(0, equals), option.substr(equals + 1), true, error)) return nullptr;
  }
  return std::make_shared<Pxi410Device>(std::move(board));
}

namespace {

// The board and the path state behind a control call's path.
struct Target {
  std::shared_ptr<Model> model;  // keeps the state alive for the call
  Board* board = nullptr;
  PathState* path = nullptr;
  TerminalState* terminal = nullptr;  // null for the node
};

// Tells node and terminal apart by the type of the model found. A path without a device gives a
// null pointer, on which both casts yield null, so the result is false. It takes no lock; callers
// lock target.board->mutex afterwards.
bool resolve(const char* path, Target& target) {
  if (!path) return false;
  target.model = findDevice(path);
  if (auto* node = dynamic_cast<Pxi410Device*>(target.model.get())) {
    target.board = node->board().get();
    target.path = &target.board->node;
    return true;
  }
  if (auto* terminal = dynamic_cast<Pxi410Device::Terminal*>(target.model.get())) {
    target.board = terminal->board.get();
    target.terminal = &terminal->terminal;
    target.path = &target.terminal->path;
    return true;
  }
  return false;
}

bool resolveNode(const char* path, Target& target) { return resolve(path, target) && !target.terminal; }
bool resolveTerminal(const char* path, Target& target) { return resolve(path, target) && target.terminal; }

}  // namespace

bool signalPxi410Terminal(Model* model, uint64_t first, uint64_t period, uint32_t count, uint32_t edge) {
  auto* file = dynamic_cast<Pxi410Device::Terminal*>(model);
  if (!file) return false;
  std::lock_guard<std::mutex> lock(file->board->mutex);
  // Count 0 with a period is an endless segment; with period 0 as well it clears the queue.
  // Records already in the FIFO stay.
  if (count == 0 && period == 0) {
    file->terminal.signal.clear();
  } else {
    file->terminal.signal.push_back({first, period, count, static_cast<uint8_t>(edge)});
  }
  return true;
}

}  // namespace simdrv

using simdrv::Target;

extern "C" {

SIMDRV_API int sim_410_set(const char* node, const char* option, const char* value) {
  // Declared before the lock, here and in the functions below, so the mutex is unlocked before the
  // reference that may keep its board alive is given up.
  Target target;
  if (!option || !value || !simdrv::resolveNode(node, target)) return -1;
  std::string error;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  if (target.board->apply(option, value, false, error)) return 0;
  fprintf(stderr, "simdrv: %s\n", error.c_str());
  return -1;
}

SIMDRV_API int sim_410_advance(const char* node, uint64_t ns) {
  Target target;
  if (!simdrv::resolveNode(node, target)) return -1;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  // Moves the clock alone; edges carry their own times and do not follow from it.
  target.board->time += ns;
  return 0;
}

SIMDRV_API int sim_410_edges(const char* file, uint64_t first, uint64_t period, uint32_t count, uint32_t edge) {
  Target target;
  if (!simdrv::resolveTerminal(file, target)) return -1;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  // Count 0 delivers nothing here, unlike in sim_410_signal, where it can mean an endless signal.
  target.terminal->burst(first, period, count, static_cast<uint8_t>(edge));
  // The FIFO changed outside any call on a file, so a program already waiting for readiness learns
  // of it through this.
  target.terminal->syncReadiness();
  return 0;
}

SIMDRV_API int sim_410_signal(const char* file, uint64_t first, uint64_t period, uint32_t count, uint32_t edge) {
  if (!file) return -1;
  // The pointer returned by findDevice lives until the end of the full expression, so the model
  // outlasts the call.
  return simdrv::signalPxi410Terminal(simdrv::findDevice(file).get(), first, period, count, edge) ? 0 : -1;
}

SIMDRV_API int sim_410_inject(const char* path, const char* op, unsigned long request, long result, int err,
                              int times) {
  Target target;
  if (!op || times < -1 || !simdrv::resolve(path, target)) return -1;
  const std::string name = op;
  if (name != "open" && name != "ioctl" && name != "read" && name != "write" && name != "poll") return -1;
  // Operations other than ioctl store request 0, whatever the caller passed.
  const unsigned long matched = name == "ioctl" ? request : 0;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  // Times 0 takes back matching injections, -1 adds one without end, and a positive number adds
  // one that is used up after that many calls.
  if (times == 0) {
    target.path->remove(name, matched);
  } else {
    target.path->injections.push_back({name, matched, result, err, times});
  }
  return 0;
}

SIMDRV_API long long sim_410_query(const char* path, const char* item) {
  Target target;
  if (!item || !simdrv::resolve(path, target)) return -1;
  long long value = -1;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  // A terminal looks up its own items and then its path's counts; the node does the same with the
  // board's. An unknown name gives -1.
  bool known = target.terminal ? target.terminal->item(item, value) : target.board->item(item, value);
  return known ? value : -1;
}

SIMDRV_API size_t sim_410_commands(const char* file, void* buffer, size_t size) {
  Target target;
  if (!simdrv::resolveTerminal(file, target)) return 0;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  const std::string& commands = target.terminal->commands;
  // Copies what fits but returns the full length, so a caller can ask with a null buffer first and
  // then allocate. Each command takes 32 bytes.
  if (buffer) memcpy(buffer, commands.data(), size < commands.size() ? size : commands.size());
  return commands.size();
}

SIMDRV_API size_t sim_410_commandTimes(const char* file, uint64_t* times, size_t count) {
  Target target;
  if (!simdrv::resolveTerminal(file, target)) return 0;
  std::lock_guard<std::mutex> lock(target.board->mutex);
  const std::vector<uint64_t>& arrivals = target.terminal->commandTimes;
  // Entry i belongs to the 32 bytes at i * 32 in the command log. At most count entries are
  // copied, while the return value is the number held.
  if (times) std::copy_n(arrivals.begin(), std::min(count, arrivals.size()), times);
  return arrivals.size();
}

}  // extern "C"
