/*
 * Answers numbered calls to a board from state kept in memory, so that driver code can run and be
 * tested against it. makePxie220tDevice turns the option texts into power-on values. After that
 * each request enters answer(), which checks its block against the shapes() table, applies an
 * injected fault if one is due and lets serve() do the work. The sim_220t_ functions at the end
 * find a device by path and read or change the same state from outside. Registers, image, holds,
 * counters, measurement and faults are shared by all callers and guarded by stateMutex, which
 * serve() gives up while it waits for a privilege or sleeps through a measurement.
 */
#include "simdrv/Pxie220tDevice.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "simdrv/Kinds.h"

namespace simdrv {
namespace {

// One field of a block: byte offset and width.
struct Field {
  uint8_t at;
  uint8_t size;
};

// The layout of one remote call as the driver reads and writes it. The
// status is the last field of both lists.
struct Shape {
  uint32_t id;
  // The full block length with padding, which a caller must match exactly. Request 0x200109 has 8
  // bytes: its fields cover 0-1 and 4-7, so bytes 2 and 3 are padding.
  uint8_t inSize;
  std::vector<Field> in;
  uint8_t outSize;
  std::vector<Field> out;
  // Decides what an injected negative status does: a call marked kChanges is then not served at
  // all, while one marked kReads still delivers its data.
  bool changesState;
};

constexpr Field u8(uint8_t at) { return {at, 1}; }
constexpr Field u16(uint8_t at) { return {at, 2}; }
constexpr Field u32(uint8_t at) { return {at, 4}; }
constexpr Field u64(uint8_t at) { return {at, 8}; }
constexpr Field status(uint8_t at) { return {at, 4}; }
constexpr bool kChanges = true;
constexpr bool kReads = false;

// The map is built on first use and never destroyed, so pointers into it stay valid for the life
// of the process, even for calls made while it exits.
const std::map<uint32_t, Shape>& shapes() {
  static const std::map<uint32_t, Shape>* table = [] {
    const Shape rows[] = {
        {0x208000, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x208001, 56, {u64(0), u64(8), u32(16), u64(24), u32(32), u32(36), u64(40), u32(48), status(52)},
         12, {u32(0), u32(4), status(8)}, kReads},
        {0x208002, 8, {u32(0), status(4)}, 4, {status(0)}, kReads},
        {0x208003, 24, {u32(0), u64(8), u32(16), status(20)}, 8, {u32(0), status(4)}, kReads},
        {0x208004, 8, {u32(0), status(4)}, 4, {status(0)}, kReads},
        {0x208005, 8, {u32(0), status(4)}, 4, {status(0)}, kReads},
        {0x208006, 8, {u32(0), status(4)}, 4, {status(0)}, kReads},
        {0x208007, 24, {u32(0), u64(8), u32(16), status(20)}, 8, {u32(0), status(4)}, kReads},
        {0x208008, 16, {u64(0), u32(8), status(12)}, 4, {status(0)}, kReads},
        {0x20800a, 12, {u32(0), u32(4), status(8)}, 4, {status(0)}, kReads},
        {0x20800b, 24, {u64(0), u32(8), u32(12), status(16)}, 8, {u32(0), status(4)}, kReads},
        {0x200101, 12, {u32(0), u32(4), status(8)}, 4, {status(0)}, kChanges},
        {0x200102, 8, {u32(0), status(4)}, 8, {u32(0), status(4)}, kReads},
        {0x200103, 12, {u32(0), u32(4), status(8)}, 4, {status(0)}, kChanges},
        {0x200104, 8, {u32(0), status(4)}, 8, {u32(0), status(4)}, kReads},
        {0x200105, 8, {u32(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200106, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200107, 8, {u32(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200108, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200109, 8, {u16(0), status(4)}, 4, {status(0)}, kChanges},
        {0x20010a, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x20010b, 8, {u16(0), status(4)}, 4, {status(0)}, kChanges},
        {0x20010c, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x20010d, 24, {u32(0), u64(8), status(16)}, 24, {u64(0), u64(8), status(16)}, kReads},
        {0x20010e, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x20010f, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200110, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200111, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200112, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200113, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200114, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x200115, 8, {u16(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200116, 4, {status(0)}, 4, {status(0)}, kChanges},
        {0x200117, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200118, 8, {u32(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200119, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x20011a, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x20011b, 8, {u32(0), status(4)}, 8, {u8(0), status(4)}, kReads},
        {0x20011c, 12, {u32(0), u8(4), status(8)}, 4, {status(0)}, kChanges},
        {0x20011d, 12, {u32(0), u16(4), status(8)}, 4, {status(0)}, kChanges},
        {0x20011e, 8, {u32(0), status(4)}, 8, {u16(0), status(4)}, kReads},
        {0x20011f, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200120, 8, {u8(0), status(4)}, 8, {u16(0), status(4)}, kReads},
        {0x200121, 32, {u64(0), u64(8), u64(16), status(24)}, 4, {status(0)}, kReads},
        {0x200122, 8, {u32(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200123, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x200124, 8, {u16(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200125, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x200201, 4, {status(0)}, 4, {status(0)}, kChanges},
        {0x200301, 8, {u32(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200302, 8, {u32(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200401, 16, {u64(0), status(8)}, 4, {status(0)}, kReads},
        {0x200402, 16, {u64(0), u32(8), status(12)}, 4, {status(0)}, kChanges},
        {0x200403, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x200404, 8, {u16(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200405, 8, {u16(0), status(4)}, 4, {status(0)}, kChanges},
        {0x200406, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x207f01, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x207f02, 4, {status(0)}, 8, {u16(0), status(4)}, kReads},
        {0x207f03, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x207f04, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x207f05, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
        {0x207f06, 4, {status(0)}, 8, {u32(0), status(4)}, kReads},
    };
    auto* built = new std::map<uint32_t, Shape>;
    // emplace keeps the first row of a duplicated id and drops later ones silently, so every id
    // may appear only once in the table.
    for (const Shape& row : rows) built->emplace(row.id, row);
    return built;
  }();
  return *table;
}

// Null means the request number is not known, which answer() turns into ENOTTY and fail() into a
// refusal.
const Shape* findShape(uint32_t id) {
  auto found = shapes().find(id);
  return found == shapes().end() ? nullptr : &found->second;
}

// Every byte that no field covers is padding and must be sent as zero.
bool paddingIsZero(const Shape& shape, const std::string& in) {
  // One flag per input byte. The status field counts as covered, so a caller may send any value
  // there.
  std::vector<bool> covered(in.size(), false);
  for (const Field& field : shape.in)
    for (unsigned i = field.at; i < field.at + field.size && i < in.size(); ++i) covered[i] = true;
  for (size_t i = 0; i < in.size(); ++i)
    if (!covered[i] && in[i] != '\0') return false;
  return true;
}

// The write calls of registers, by id: the call that reads the register
// back, and whether the first input field is the register's index (the
// value follows it) or the value itself.
struct Setter {
  uint32_t getter;
  bool indexed;
};

// Maps a writing call to its reading call, so that both use the register name and index limits
// registerName() gives for the reader. A new register needs its row here as well as a case there.
const std::map<uint32_t, Setter>& setters() {
  static const auto* table = new std::map<uint32_t, Setter>{
      {0x200101, {0x200102, true}},  {0x200103, {0x200104, true}},  {0x20011c, {0x20011b, true}},
      {0x20011d, {0x20011e, true}},  {0x200105, {0x200106, false}}, {0x200107, {0x200108, false}},
      {0x200109, {0x20010a, false}}, {0x20010b, {0x20010c, false}}, {0x200115, {0x200114, false}},
      {0x200118, {0x200117, false}}, {0x200122, {0x200123, false}}, {0x200124, {0x200125, false}},
      {0x200404, {0x200403, false}}, {0x200405, {0x200406, false}},
  };
  return *table;
}

// The read calls whose first input field is the register's index.
bool isIndexedGetter(uint32_t id) {
  return id == 0x200102 || id == 0x200104 || id == 0x20011b || id == 0x20011e || id == 0x200120;
}

}  // namespace

// One call being served: the input fields as numbers, the reply block.
class Pxie220tDevice::Call {
 public:
  // The reply starts as zeros, so a call that sets nothing reports status 0 and zero outputs.
  Call(const Shape& shape, const std::string& in) : shape(shape), in(in), out(shape.outSize, '\0') {}

  uint32_t id() const { return shape.id; }
  // Widens input field k to 64 bits. Only the field's own bytes are copied into a zeroed value,
  // which gives the right number on a little-endian host.
  uint64_t arg(size_t k) const {
    uint64_t value = 0;
    memcpy(&value, in.data() + shape.in[k].at, shape.in[k].size);
    return value;
  }
  // Stores only the low bytes that fit output field k; higher bits of value are dropped.
  void put(size_t k, uint64_t value) { memcpy(out.data() + shape.out[k].at, &value, shape.out[k].size); }
  void setStatus(int32_t code) {
    uint32_t bits = static_cast<uint32_t>(code);
    memcpy(out.data() + shape.out.back().at, &bits, sizeof bits);
  }
  // A bad argument: nothing changes, the outputs stay zero.
  void invalid() {
    // Clears outputs that were already put, so a refused call never returns half a result.
    std::fill(out.begin(), out.end(), '\0');
    setStatus(Pxie220tDevice::kInvalidArgument);
  }

  // Both references must outlive the Call. The shape lives in the permanent table and the input
  // belongs to the caller of answer().
  const Shape& shape;
  const std::string& in;
  std::string out;
};

namespace {

// Terminal ids count from 1, so 0 is refused. The 64-bit parameter lets a raw argument be tested
// without being cut first.
bool isTerminal(uint64_t id) { return id >= 1 && id <= Pxie220tDevice::kTerminals; }

// Makes the system call itself fail with err and carry no reply block, unlike a status, which
// travels inside the block of a call that succeeded.
RemoteCallDevice::Reply errnoReply(int err) { return RemoteCallDevice::Reply{std::string(), false, 0, err}; }

}  // namespace

// ------------------------------------------------------------- the model

Pxie220tDevice::Pxie220tDevice(std::map<RegisterName, uint64_t> powerOnValues, int privilegeErrorValue)
    : RemoteCallDevice(0), powerOn(std::move(powerOnValues)), privilegeErrorAtStart(privilegeErrorValue) {
  std::lock_guard<std::mutex> lock(stateMutex);
  powerOnRegisters();
  // privilegeErrorAtStart is kept apart so that restore() can undo a later setPrivilegeMode().
  privilegeError = privilegeErrorAtStart;
}

void Pxie220tDevice::holdAcrossFork() {
  // The base class is held first and released last, so the two nest the same way around every
  // fork.
  RemoteCallDevice::holdAcrossFork();
  stateMutex.lock();
}

// A child has none of the threads that waited for a privilege.
void Pxie220tDevice::releaseAfterFork(bool inChild) {
  // The copied condition variable may still record waiters of the parent. A new one is built over
  // it without destroying the old, because destroying one that has waiters is undefined and can
  // block.
  if (inChild) new (&holdsChanged) std::condition_variable();
  stateMutex.unlock();
  RemoteCallDevice::releaseAfterFork(inChild);
}

// Turns a reading call and index into the key under which the value is stored, plus its width in
// bytes. On false, name and width must not be used: name is already filled in and width may be
// unset.
bool Pxie220tDevice::registerName(uint32_t id, uint32_t index, RegisterName& name, unsigned& width) {
  name = {id, index};
  switch (id) {
    case 0x200102: width = 4; return isTerminal(index);
    case 0x20011b: width = 1; return isTerminal(index);
    case 0x200104: width = 4; return index < 2;
    case 0x20011e: width = 2; return index < 4;
    case 0x200120: width = 2; return index < 256;
    // This id and 0x200406 are second names for entries of 0x20011e. A write through 0x200124 is
    // stored as {0x20011e, 1}, so reading 0x20011e with index 1 shows the same value.
    case 0x200125: name = {0x20011e, 1}; width = 2; return index == 0;
    case 0x200406: name = {0x20011e, 0}; width = 2; return index == 0;
    case 0x20010a: case 0x20010c: case 0x20010e: case 0x200114: case 0x200119: case 0x200403: case 0x207f02:
      width = 2;
      return index == 0;
    case 0x200106: case 0x200108: case 0x20010f: case 0x200110: case 0x200111: case 0x200112: case 0x200113:
    case 0x200117: case 0x20011a: case 0x20011f: case 0x200123: case 0x207f01: case 0x207f03: case 0x207f04:
    case 0x207f05: case 0x207f06: case 0x208000: case 0x208001: case 0x20800b:
      width = 4;
      return index == 0;
    default:
      return false;
  }
}

// Called with the state lock held.
void Pxie220tDevice::powerOnRegisters() {
  // Assigning the whole map drops every other register, and a missing one reads as 0.
  registers = {{{0x200104, 0}, 121}, {{0x200104, 1}, 121}, {{0x20011f, 0}, 230}, {{0x200119, 0}, 1}};
  // Runs after the built-in defaults so that values given as options win over them.
  for (const auto& [name, value] : powerOn) registers[name] = value;
  memset(currentImage, 0, sizeof currentImage);
  currentImage[9] = 1;  // postDividerValue of the stop image
  currentPathSelect = 0;
}

// Looks up without inserting, so reading a register that was never written gives 0 and leaves the
// map unchanged.
uint64_t Pxie220tDevice::reg(uint32_t id, uint32_t index) const {
  auto found = registers.find({id, index});
  return found == registers.end() ? 0 : found->second;
}

// Malformed requests are turned away before the lock and the fault lookup, so they neither change
// state nor use up an injected fault's skip or times.
RemoteCallDevice::Reply Pxie220tDevice::answer(const OpenFile& file, uint32_t request, const CallBlock& block,
                                               const std::string& in) {
  const Shape* shape = findShape(request);
  if (!shape) return errnoReply(ENOTTY);
  if (block.inSize != shape->inSize || block.outSize != shape->outSize) return errnoReply(EINVAL);
  if (!paddingIsZero(*shape, in)) return errnoReply(EINVAL);
  Call call(*shape, in);
  // The count is limited to 256, and null addresses are refused only when there is something to
  // copy; a count of 0 succeeds with both null.
  if (request == 0x200121) {
    if (call.arg(2) > 256) return errnoReply(EINVAL);
    if (call.arg(2) > 0 && (call.arg(0) == 0 || call.arg(1) == 0)) return errnoReply(EFAULT);
  }
  // serve() copies through this address without looking at it again, so null has to be caught
  // here.
  if ((request == 0x200401 || request == 0x200402) && call.arg(0) == 0) return errnoReply(EFAULT);

  std::unique_lock<std::mutex> lock(stateMutex);
  bool faulted = false;
  Fault fault;
  auto found = faults.find(request);
  if (found != faults.end()) {
    // With skip 2 and times 1, two calls pass, the third is faulted and the entry is erased. A
    // times of -1 never counts down.
    if (found->second.skip > 0) {
      --found->second.skip;
    } else {
      faulted = true;
      // Copied before the erase below, which would leave found dangling.
      fault = found->second;
      if (found->second.times > 0 && --found->second.times == 0) faults.erase(found);
    }
  }
  if (faulted && fault.err != 0) return errnoReply(fault.err);
  // An error answered by the driver means the call was not carried out;
  // what it reads is still delivered.
  if (!(faulted && fault.status < 0 && shape->changesState)) {
    // The lock may come back released, as it does after a measurement, so the code below uses only
    // call and the local copy of the fault.
    int err = serve(file, call, lock);
    if (err != 0) return errnoReply(err);
  }
  // Replaces whatever status serve() set, including that of a bad argument.
  if (faulted) call.setStatus(fault.status);
  return Reply{std::move(call.out)};
}

// Carries out one checked call with the lock held. The result is 0 or an errno for the system
// call; errors of the call itself go into the reply's status. A break out of the switch leads to
// the bad-argument reply at the end.
int Pxie220tDevice::serve(const OpenFile& file, Call& call, std::unique_lock<std::mutex>& lock) {
  const uint32_t id = call.id();
  RegisterName name;
  unsigned width = 0;
  auto setter = setters().find(id);
  if (setter != setters().end()) {
    const bool indexed = setter->second.indexed;
    const uint64_t index = indexed ? call.arg(0) : 0;
    // A bad index (terminal id, sync clock, DAC) changes nothing.
    if (index > UINT32_MAX || !registerName(setter->second.getter, static_cast<uint32_t>(index), name, width)) {
      call.invalid();
      return 0;
    }
    // Request 0x20011d with fields 1 and 300 stores 300 under {0x20011e, 1}. No range check is
    // needed, as each writing call's value field is as wide as its register.
    registers[name] = call.arg(indexed ? 1 : 0);
    return 0;
  }
  switch (id) {
    case 0x208001:
      call.put(0, reg(id, 0));
      // Field 7 is the 32-bit word at byte 48. The reply is that word plus 1, so 0xFFFFFFFF wraps
      // to 0.
      call.put(1, static_cast<uint32_t>(call.arg(7) + 1));
      return 0;
    case 0x208003: case 0x208007:
      call.put(0, static_cast<uint32_t>(call.arg(2) + 1));
      return 0;
    // These calls are accepted and have no effect; the reply stays all zeros.
    case 0x208002: case 0x208004: case 0x208005: case 0x208006: case 0x208008: case 0x20800a:
      return 0;
    case 0x200121: {
      // The arguments are addresses in the calling program, used directly. Each index is one byte,
      // so it cannot leave the 256 entries of 0x200120.
      const auto* index = reinterpret_cast<const uint8_t*>(call.arg(0));
      auto* words = reinterpret_cast<uint8_t*>(call.arg(1));
      for (uint64_t i = 0; i < call.arg(2); ++i) {
        const uint16_t word = static_cast<uint16_t>(reg(0x200120, index[i]));
        // memcpy is used because the caller's word buffer need not be aligned for 16-bit access.
        memcpy(words + 2 * i, &word, sizeof word);
      }
      return 0;
    }
    case 0x20010d: {
      if (!isTerminal(call.arg(0))) break;
      const uint64_t ticks = call.arg(1);
      // Copied under the lock, which is then dropped so that other calls are served during the
      // delay. Nothing shared may be touched from here to the return.
      const Measurement answer = measurement;
      lock.unlock();
      if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
      if (answer.hz > 0) {
        // One tick counts as 1e-8 s: 15,000,000 Hz over 1010 ticks is 151.5, reported as 151
        // edges.
        const double edges = std::floor(answer.hz * static_cast<double>(ticks) * 1e-8);
        // The constant rounds to 2^64 as a double. Converting a value that large to uint64_t is
        // undefined, so it is capped instead.
        call.put(0, edges >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(edges));
        call.put(1, ticks);
      } else {
        // A frequency of 0 selects the fixed counts from setMeasurement(), whatever number of
        // ticks was asked for.
        call.put(0, answer.edges);
        call.put(1, answer.elapsed);
      }
      return 0;
    }
    case 0x200116:
      ++triggers;
      return 0;
    case 0x200201: {
      ++resets;
      // Entries of 0x200120 survive a reset. The two bounds enclose every index of that id,
      // because keys sort by id first.
      std::map<RegisterName, uint64_t> storage(registers.lower_bound({0x200120, 0}),
                                               registers.lower_bound({0x200121, 0}));
      powerOnRegisters();
      // insert does not overwrite, so without this erase a power-on value would win: if an entry
      // started as 7 and was set to 9, the reset would bring back 7.
      registers.erase(registers.lower_bound({0x200120, 0}), registers.lower_bound({0x200121, 0}));
      registers.insert(storage.begin(), storage.end());
      return 0;
    }
    case 0x200301: {
      if (call.arg(0) >= kPrivileges) break;
      Hold& hold = holds[call.arg(0)];
      // Holds belong to the open file, not to a thread, and they nest: a file that took a
      // privilege twice must give it back twice.
      if (hold.holder == &file) {
        ++hold.count;
        return 0;
      }
      if (hold.holder != nullptr) {
        // In this mode a taken privilege fails the system call at once. The mode is read only
        // here, so changing it does not disturb a call that already waits.
        if (privilegeError != 0) return privilegeError;
        // Waiting releases the lock, so the holder can get in to give the privilege back. The
        // condition is tested again on each wake-up because one condition variable serves all
        // privileges.
        holdsChanged.wait(lock, [&] { return hold.holder == nullptr; });
      }
      hold.holder = &file;
      hold.count = 1;
      return 0;
    }
    case 0x200302: {
      if (call.arg(0) >= kPrivileges) break;
      Hold& hold = holds[call.arg(0)];
      if (hold.holder != &file) {
        // Releasing something this file does not hold is reported in the status; the system call
        // succeeds and the hold is untouched.
        call.setStatus(kNotHeld);
        return 0;
      }
      if (--hold.count == 0) {
        hold.holder = nullptr;
        holdsChanged.notify_all();
      }
      return 0;
    }
    case 0x200401:
      memcpy(reinterpret_cast<void*>(call.arg(0)), currentImage, sizeof currentImage);
      return 0;
    case 0x200402:
      memcpy(currentImage, reinterpret_cast<const void*>(call.arg(0)), sizeof currentImage);
      currentPathSelect = static_cast<uint32_t>(call.arg(1));
      return 0;
    default: {
      // The read calls of registers and read-only words.
      const uint64_t index = isIndexedGetter(id) ? call.arg(0) : 0;
      // The range test comes before the cast, which would otherwise cut a large index down to a
      // valid one.
      if (index > UINT32_MAX || !registerName(id, static_cast<uint32_t>(index), name, width)) break;
      call.put(0, reg(name.first, name.second));
      return 0;
    }
  }
  call.invalid();
  return 0;
}

// Drops everything the closing file still holds, however often it was taken. Otherwise waiters
// would sleep on, and a later file at the same address would pass for the holder.
void Pxie220tDevice::fileClosed(const OpenFile& file) {
  std::lock_guard<std::mutex> lock(stateMutex);
  for (Hold& hold : holds) {
    if (hold.holder != &file) continue;
    hold.holder = nullptr;
    hold.count = 0;
    holdsChanged.notify_all();
  }
}

// --------------------------------------------------------- control calls

bool Pxie220tDevice::get(uint32_t id, uint32_t index, uint64_t& value) {
  std::lock_guard<std::mutex> lock(stateMutex);
  // Three ids that are not registers give counters here: triggers served, resets served and, for
  // 0x200301, how many times a privilege is currently held.
  if (id == 0x200116 && index == 0) {
    value = triggers;
    return true;
  }
  if (id == 0x200201 && index == 0) {
    value = resets;
    return true;
  }
  if (id == 0x200301) {
    if (index >= kPrivileges) return false;
    value = holds[index].count;
    return true;
  }
  RegisterName name;
  unsigned width = 0;
  if (!registerName(id, index, name, width)) return false;
  value = reg(name.first, name.second);
  return true;
}

bool Pxie220tDevice::set(uint32_t id, uint32_t index, uint64_t value) {
  RegisterName name;
  unsigned width = 0;
  if (!registerName(id, index, name, width)) return false;
  // For a width of 2, 65535 passes and 65536 is refused. The width test avoids a shift by 64 bits,
  // which is undefined.
  if (width < 8 && value >> (8 * width) != 0) return false;
  std::lock_guard<std::mutex> lock(stateMutex);
  registers[name] = value;
  return true;
}

void Pxie220tDevice::image(uint8_t (&out)[kImageSize], uint32_t& pathSelect) {
  std::lock_guard<std::mutex> lock(stateMutex);
  memcpy(out, currentImage, kImageSize);
  pathSelect = currentPathSelect;
}

void Pxie220tDevice::setImage(const uint8_t (&in)[kImageSize], uint32_t pathSelect) {
  std::lock_guard<std::mutex> lock(stateMutex);
  memcpy(currentImage, in, kImageSize);
  currentPathSelect = pathSelect;
}

// Plans one fault per id, replacing an earlier one. Calls are let through until skip is used up,
// then times of them are faulted; times 0 removes the plan and -1 keeps it for good.
bool Pxie220tDevice::fail(uint32_t id, int err, int32_t status, uint32_t skip, int32_t times) {
  if (!findShape(id) || err < 0 || times < -1) return false;
  std::lock_guard<std::mutex> lock(stateMutex);
  if (times == 0) {
    faults.erase(id);
  } else {
    faults[id] = Fault{err, status, skip, times};
  }
  return true;
}

bool Pxie220tDevice::setPrivilegeMode(int err) {
  if (err < 0) return false;
  std::lock_guard<std::mutex> lock(stateMutex);
  privilegeError = err;
  return true;
}

bool Pxie220tDevice::setMeasurement(double hz, uint64_t edges, uint64_t elapsed, uint32_t delayMs) {
  // Written as a negated comparison so that NaN is refused along with negative numbers.
  if (!(hz >= 0) || std::isinf(hz)) return false;
  std::lock_guard<std::mutex> lock(stateMutex);
  measurement = Measurement{hz, edges, elapsed, delayMs};
  return true;
}

// Returns to the state after construction, including option values. Unlike a reset through request
// 0x200201, it also clears the 0x200120 entries, counters, holds and faults.
void Pxie220tDevice::restore() {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    powerOnRegisters();
    triggers = 0;
    resets = 0;
    for (Hold& hold : holds) hold = Hold{};
    privilegeError = privilegeErrorAtStart;
    measurement = Measurement{};
    faults.clear();
    // Calls waiting for a privilege see it free now and one of them takes it.
    holdsChanged.notify_all();
  }
  // Done after the lock is released, because holdAcrossFork() takes the base class before
  // stateMutex and this order must not be reversed.
  clearSeenCalls();
}

// ---------------------------------------------------------- the kind

namespace {

// Decimal, or hexadecimal after "0x"; the whole text, no sign.
bool parseNumber(const std::string& text, uint64_t& value) {
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  // strtoull would skip leading blanks and accept a sign, so the first character is checked here.
  // A lone "0x" is read as decimal and fails at the "x".
  if (start >= text.size() || !isxdigit(static_cast<unsigned char>(text[start]))) return false;
  // strtoull reports overflow only through errno, so an old value must be cleared first.
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = strtoull(text.c_str() + start, &end, base);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

}  // namespace

// Accepts "privileges=wait", "privileges=" with an errno from 1 to 4095, and ID:INDEX=VALUE. The
// first bad option sets error and yields null, so no device is made from part of a list.
std::shared_ptr<Model> makePxie220tDevice(const std::vector<std::string>& options, std::string& error) {
  std::map<Pxie220tDevice::RegisterName, uint64_t> powerOn;
  int privilegeError = 0;
  for (const std::string& option : options) {
    if (option.rfind("privileges=", 0) == 0) {
      const std::string mode = option.substr(11);
      uint64_t err = 0;
      if (mode == "wait") {
        privilegeError = 0;
      } else if (parseNumber(mode, err) && err > 0 && err < 4096) {
        privilegeError = static_cast<int>(err);
      } else {
        error = "pxie220t: privileges=wait or privileges=ERRNO: " + option;
        return nullptr;
      }
      continue;
    }
    const size_t colon = option.find(':');
    const size_t equals = option.find('=');
    uint64_t id = 0, index = 0, value = 0;
    Pxie220tDevice::RegisterName name;
    unsigned width = 0;
    // In "0x20011e:1=300" the parts are id 0x20011e, index 1 and value 300. The UINT32_MAX tests
    // must come before the casts, or an oversized id could be cut to a known one.
    if (colon == std::string::npos || equals == std::string::npos || equals < colon ||
        !parseNumber(option.substr(0, colon), id) || !parseNumber(option.substr(colon + 1, equals - colon - 1), index) ||
        !parseNumber(option.substr(equals + 1), value) || id > UINT32_MAX || index > UINT32_MAX ||
        !Pxie220tDevice::registerName(static_cast<uint32_t>(id), static_cast<uint32_t>(index), name, width)) {
      error = "pxie220t: unknown option " + option;
      return nullptr;
    }
    if (value >> (8 * width) != 0) {
      error = "pxie220t: the value does not fit the register: " + option;
      return nullptr;
    }
    // The key is the one registerName() gives, so "0x200125:0=300" sets the same register as
    // above. When options name one register twice, the last wins.
    powerOn[name] = value;
  }
  return std::make_shared<Pxie220tDevice>(std::move(powerOn), privilegeError);
}

}  // namespace simdrv

// ---------------------------------------------------- C control calls

namespace {

// Null for an unknown path and also for a device of another kind. The shared pointer keeps the
// device alive until the calling function returns.
std::shared_ptr<simdrv::Pxie220tDevice> router(const char* path) {
  if (!path) return nullptr;
  return std::dynamic_pointer_cast<simdrv::Pxie220tDevice>(simdrv::findDevice(path));
}

}  // namespace

extern "C" {

SIMDRV_API int sim_220t_get(const char* path, uint32_t id, uint32_t index, uint64_t* value) {
  auto device = router(path);
  uint64_t read = 0;
  if (!device || !device->get(id, index, read)) return -1;
  // A null value pointer is allowed; the call then only tells whether the item exists.
  if (value) *value = read;
  return 0;
}

SIMDRV_API int sim_220t_set(const char* path, uint32_t id, uint32_t index, uint64_t value) {
  auto device = router(path);
  return device && device->set(id, index, value) ? 0 : -1;
}

SIMDRV_API int sim_220t_image(const char* path, uint8_t image[32], uint32_t* pathSelect) {
  auto device = router(path);
  if (!device) return -1;
  // A local array is needed because image() takes a reference to an array, which a pointer
  // parameter cannot supply. Either output may be null.
  uint8_t bytes[simdrv::Pxie220tDevice::kImageSize];
  uint32_t select = 0;
  device->image(bytes, select);
  if (image) memcpy(image, bytes, sizeof bytes);
  if (pathSelect) *pathSelect = select;
  return 0;
}

SIMDRV_API int sim_220t_setImage(const char* path, const uint8_t image[32], uint32_t pathSelect) {
  auto device = router(path);
  if (!device || !image) return -1;
  uint8_t bytes[simdrv::Pxie220tDevice::kImageSize];
  memcpy(bytes, image, sizeof bytes);
  device->setImage(bytes, pathSelect);
  return 0;
}

SIMDRV_API int sim_220t_fail(const char* path, uint32_t id, int err, int32_t status, uint32_t skip, int32_t times) {
  auto device = router(path);
  return device && device->fail(id, err, status, skip, times) ? 0 : -1;
}

SIMDRV_API int sim_220t_privilegeMode(const char* path, int err) {
  auto device = router(path);
  return device && device->setPrivilegeMode(err) ? 0 : -1;
}

SIMDRV_API int sim_220t_setMeasurement(const char* path, double hz, uint64_t edges, uint64_t elapsed,
                                       uint32_t delayMs) {
  auto device = router(path);
  return device && device->setMeasurement(hz, edges, elapsed, delayMs) ? 0 : -1;
}

// An unknown path gives 0, the same as a device that has served no call.
SIMDRV_API size_t sim_220t_callCount(const char* path) {
  auto device = router(path);
  return device ? static_cast<size_t>(device->callsServed()) : 0;
}

SIMDRV_API int sim_220t_call(const char* path, size_t index, uint32_t* id, uint8_t in[64], uint32_t* inSize) {
  auto device = router(path);
  simdrv::RemoteCallDevice::SeenCall call;
  if (!device || !device->seenCall(index, call)) return -1;
  if (id) *id = call.request;
  if (in) {
    memset(in, 0, 64);
    // Copies at most 64 bytes over the zeroed buffer, while inSize still reports the full length.
    memcpy(in, call.in.data(), call.in.size() < 64 ? call.in.size() : 64);
  }
  if (inSize) *inSize = static_cast<uint32_t>(call.in.size());
  return 0;
}

SIMDRV_API int sim_220t_restore(const char* path) {
  auto device = router(path);
  if (!device) return -1;
  device->restore();
  return 0;
}

}  // extern "C"
