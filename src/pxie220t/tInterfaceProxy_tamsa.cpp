/*
 * Turns each typed operation into one driver call described by a row of a constant table, which
 * fixes where arguments, result and status lie in the input and output blocks. The templates look
 * the row up by call id at compile time, pack the arguments, send the block through the device
 * channel, then deliver the outputs and apply the driver's status. Static checks hold the table to
 * its alignment rules and each operation to its row, so a wrong width or argument count stops the
 * build. The blocks live on the stack of each call.
 */
#include "pxie220t/tInterfaceProxy_tamsa.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tamsa220 {
namespace {

static_assert(std::endian::native == std::endian::little, "blocks are copied in the machine's byte order");

// How an operation's argument reaches the blocks.
enum class Pass : uint8_t {
    // Also the default of Arg, so the unused tail of a row's argument array ends the list for
    // argCount.
    none,
    value,    // an input field
    address,  // a pointer whose address is an input field (uint64)
    inOut,    // read through a pointer into the input, written back from the output
    out,      // written through a pointer from the output
};

// Offsets count from the start of the input or output block. The helper functions leave 0 for the
// side an argument does not use, so an offset has a meaning only together with `pass`.
struct Arg {
    Pass pass = Pass::none;
    uint8_t size = 0;
    uint8_t inOffset = 0;
    uint8_t outOffset = 0;
};

// `size` includes trailing padding. In measureFrequency's {24, 16} the status takes bytes 16 to 19
// and bytes 20 to 23 are padding, because the block also holds 8-byte fields.
struct Block {
    uint8_t size;
    uint8_t statusOffset;  // the int32 status field, always the last one
};

struct Field {
    uint8_t size;  // 0: no such field
    uint8_t offset;
};

// The longest row, 0x208001, fills all eight entries; a row with a ninth would not compile until
// this is raised.
constexpr size_t kMaxArgs = 8;

// One row of the table. Rows list their arguments in the order in which the operation passes them,
// since the templates match the two by position.
struct Layout {
    uint32_t id;
    Block in;
    Block out;
    Field result;
    Arg args[kMaxArgs];
};

constexpr Arg value(uint8_t size, uint8_t at) { return {Pass::value, size, at, 0}; }
// The field is 8 bytes whatever the size of a pointer on the machine; packArgument widens the
// address to fit.
constexpr Arg address(uint8_t at) { return {Pass::address, 8, at, 0}; }
constexpr Arg inOut(uint8_t size, uint8_t in, uint8_t out) { return {Pass::inOut, size, in, out}; }
constexpr Arg out(uint8_t size, uint8_t at) { return {Pass::out, size, 0, at}; }
constexpr Field none{0, 0};
constexpr Field result(uint8_t size, uint8_t at) { return {size, at}; }

// The 63 remote calls of the module's driver, in the order of the
// interfaces. Offsets in bytes; every block is laid out with natural
// alignment and ends with its status field.
constexpr Layout kLayouts[] = {
    // id        input     output    result         arguments
    {0x208000, {4, 0}, {8, 4}, none, {out(4, 0)}},
    {0x208001, {56, 52}, {12, 8}, result(4, 0),
     {value(8, 0), value(8, 8), value(4, 16), value(8, 24), value(4, 32), value(4, 36), value(8, 40),
      inOut(4, 48, 4)}},
    {0x208002, {8, 4}, {4, 0}, none, {value(4, 0)}},
    {0x208003, {24, 20}, {8, 4}, none, {value(4, 0), value(8, 8), inOut(4, 16, 0)}},
    {0x208004, {8, 4}, {4, 0}, none, {value(4, 0)}},
    {0x208005, {8, 4}, {4, 0}, none, {value(4, 0)}},
    {0x208006, {8, 4}, {4, 0}, none, {value(4, 0)}},
    {0x208007, {24, 20}, {8, 4}, none, {value(4, 0), value(8, 8), inOut(4, 16, 0)}},
    {0x208008, {16, 12}, {4, 0}, none, {value(8, 0), value(4, 8)}},
    {0x20800a, {12, 8}, {4, 0}, none, {value(4, 0), value(4, 4)}},
    {0x20800b, {24, 16}, {8, 4}, result(4, 0), {value(8, 0), value(4, 8), value(4, 12)}},

    {0x200101, {12, 8}, {4, 0}, none, {value(4, 0), value(4, 4)}},     // setTerminalLevel
    {0x200102, {8, 4}, {8, 4}, result(4, 0), {value(4, 0)}},           // getTerminalLevel
    {0x200103, {12, 8}, {4, 0}, none, {value(4, 0), value(4, 4)}},     // setSyncClockSource
    {0x200104, {8, 4}, {8, 4}, result(4, 0), {value(4, 0)}},           // getSyncClockSource
    {0x200105, {8, 4}, {4, 0}, none, {value(4, 0)}},                   // setAttribute1150202
    {0x200106, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150202
    {0x200107, {8, 4}, {4, 0}, none, {value(4, 0)}},                   // setAttribute1150203
    {0x200108, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150203
    {0x200109, {8, 4}, {4, 0}, none, {value(2, 0)}},                   // setAttribute1150600
    {0x20010a, {4, 0}, {8, 4}, result(2, 0), {}},                      // getAttribute1150600
    {0x20010b, {8, 4}, {4, 0}, none, {value(2, 0)}},                   // setAttribute1150505Raw
    {0x20010c, {4, 0}, {8, 4}, result(2, 0), {}},                      // getAttribute1150505Raw
    {0x20010d, {24, 16}, {24, 16}, none, {value(4, 0), value(8, 8), out(8, 0), out(8, 8)}},  // measureFrequency
    {0x20010e, {4, 0}, {8, 4}, result(2, 0), {}},                      // getAttribute1150306
    {0x20010f, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150301
    {0x200110, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150302
    {0x200111, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150304
    {0x200112, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150303
    {0x200113, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150300
    {0x200114, {4, 0}, {8, 4}, result(2, 0), {}},                      // getAttribute1150501
    {0x200115, {8, 4}, {4, 0}, none, {value(2, 0)}},                   // setAttribute1150501
    {0x200116, {4, 0}, {4, 0}, none, {}},                              // sendSoftwareTrigger
    {0x200117, {4, 0}, {8, 4}, result(4, 0), {}},                      // getAttribute1150500
    {0x200118, {8, 4}, {4, 0}, none, {value(4, 0)}},                   // setAttribute1150500
    {0x200119, {4, 0}, {8, 4}, result(2, 0), {}},                      // getAttribute1150502
    {0x20011a, {4, 0}, {8, 4}, result(4, 0), {}},                      // getFirmwareRevision
    {0x20011b, {8, 4}, {8, 4}, result(1, 0), {value(4, 0)}},           // getTerminalFlag
    {0x20011c, {12, 8}, {4, 0}, none, {value(4, 0), value(1, 4)}},     // setTerminalFlag
    {0x20011d, {12, 8}, {4, 0}, none, {value(4, 0), value(2, 4)}},     // setDacValue
    {0x20011e, {8, 4}, {8, 4}, result(2, 0), {value(4, 0)}},           // getDacValue
    {0x20011f, {4, 0}, {8, 4}, result(4, 0), {}},                      // getTemperatureRaw
    {0x200120, {8, 4}, {8, 4}, result(2, 0), {value(1, 0)}},           // readStorageWord
    {0x200121, {32, 24}, {4, 0}, none, {address(0), address(8), value(8, 16)}},  // readStorageWords
    {0x200122, {8, 4}, {4, 0}, none, {value(4, 0)}},                   // setCounterResetTerminal
    {0x200123, {4, 0}, {8, 4}, result(4, 0), {}},                      // getCounterResetTerminal
    {0x200124, {8, 4}, {4, 0}, none, {value(2, 0)}},                   // setDac1Value
    {0x200125, {4, 0}, {8, 4}, result(2, 0), {}},                      // getDac1Value
    {0x200201, {4, 0}, {4, 0}, none, {}},                              // resetDevice
    {0x200301, {8, 4}, {4, 0}, none, {value(4, 0)}},                   // acquirePrivilege
    {0x200302, {8, 4}, {4, 0}, none, {value(4, 0)}},                   // releasePrivilege
    {0x200401, {16, 8}, {4, 0}, none, {address(0)}},                   // readClockGenerationImage
    {0x200402, {16, 12}, {4, 0}, none, {address(0), value(4, 8)}},     // writeClockGenerationImage
    {0x200403, {4, 0}, {8, 4}, result(2, 0), {}},                      // getDdsLowRangeFlag
    {0x200404, {8, 4}, {4, 0}, none, {value(2, 0)}},                   // setDdsLowRangeFlag
    {0x200405, {8, 4}, {4, 0}, none, {value(2, 0)}},                   // setDac0Value
    {0x200406, {4, 0}, {8, 4}, result(2, 0), {}},                      // getDac0Value
    {0x207f01, {4, 0}, {8, 4}, result(4, 0), {}},
    {0x207f02, {4, 0}, {8, 4}, result(2, 0), {}},
    {0x207f03, {4, 0}, {8, 4}, result(4, 0), {}},
    {0x207f04, {4, 0}, {8, 4}, result(4, 0), {}},
    {0x207f05, {4, 0}, {8, 4}, result(4, 0), {}},
    {0x207f06, {4, 0}, {8, 4}, result(4, 0), {}},
};

constexpr size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];
static_assert(kLayoutCount == 63, "the driver offers 63 remote calls");

// Counts the entries before the first unused one. The bound is tested first, so a full row gives 8
// without reading past the array.
constexpr size_t argCount(const Layout& layout) {
    size_t count = 0;
    while (count < kMaxArgs && layout.args[count].pass != Pass::none) ++count;
    return count;
}

// Lays fields out one after the other as natural alignment places them.
struct Cursor {
    // `next` is the first byte after the fields placed so far. `widest` starts at 4 because every
    // block holds a status field, and it decides the padding at the block's end. `ok` stays false
    // once a field is misplaced.
    unsigned next = 0;
    unsigned widest = 4;  // the status field
    bool ok = true;

    constexpr void place(unsigned offset, unsigned size) {
        // The expected offset is `next` rounded up to a multiple of the size: after a 4-byte
        // field, an 8-byte one must stand at (4 + 7) / 8 * 8 = 8. The test for size 0 comes first
        // and keeps the divisions from being evaluated with it.
        if (size == 0 || offset % size != 0 || offset != (next + size - 1) / size * size) ok = false;
        next = offset + size;
        if (size > widest) widest = size;
    }
    // The status comes last; the block is a multiple of its widest field.
    constexpr bool closes(const Block& block) {
        // For readClockGenerationImage the address ends at 8, the status ends at 12 and the widest
        // field is 8, so the block must have (12 + 7) / 8 * 8 = 16 bytes. Blocks above 64 bytes
        // are rejected.
        place(block.statusOffset, 4);
        return ok && block.size <= 64 && block.size == (next + widest - 1) / widest * widest;
    }
};

// The block rules of the driver's channel: every field in order at the
// first offset that is a multiple of its size, the status last, the size
// a multiple of the widest field.
constexpr bool wellFormed(const Layout& layout) {
    // The two blocks are checked side by side. In the output the result comes first and the
    // written-back arguments follow in argument order; an inOut argument advances both cursors.
    // For 0x208001 the output holds the result at 0, h at 4 and the status at 8, 12 bytes in all.
    Cursor in, out;
    if (layout.result.size != 0) out.place(layout.result.offset, layout.result.size);
    for (size_t i = 0; i < argCount(layout); ++i) {
        const Arg& arg = layout.args[i];
        if (arg.pass == Pass::value || arg.pass == Pass::address || arg.pass == Pass::inOut)
            in.place(arg.inOffset, arg.size);
        if (arg.pass == Pass::inOut || arg.pass == Pass::out) out.place(arg.outOffset, arg.size);
    }
    return in.closes(layout.in) && out.closes(layout.out);
}

constexpr bool allWellFormed() {
    for (size_t i = 0; i < kLayoutCount; ++i) {
        if (!wellFormed(kLayouts[i])) return false;
        // Ids must be unique because rowOf stops at the first match, so a second row with the same
        // id could not be reached.
        for (size_t j = 0; j < i; ++j)
            if (kLayouts[j].id == kLayouts[i].id) return false;
    }
    return true;
}
static_assert(allWellFormed(), "a remote-call layout breaks the block rules");

// Returns kLayoutCount, one past the last row, for an unknown id; answeredCall turns that value
// into a build error.
constexpr size_t rowOf(uint32_t id) {
    for (size_t i = 0; i < kLayoutCount; ++i)
        if (kLayouts[i].id == id) return i;
    return kLayoutCount;
}

// Whether an argument of type T can carry the argument of the layout.
template <size_t Row, size_t Index, class T>
constexpr bool argumentFits() {
    // Compares kind and width, not signedness or meaning. Two neighbouring arguments of the same
    // type can therefore be swapped without an error here, and the order in each operation has to
    // be kept by hand.
    constexpr Arg arg = kLayouts[Row].args[Index];
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_pointer_t<T>;
        // Any pointer will do, const or not, because just its address is sent and this code does
        // not touch what it points to.
        if constexpr (arg.pass == Pass::address) {
            return true;
        } else if constexpr (arg.pass == Pass::inOut || arg.pass == Pass::out) {
            // The width must match exactly, since deliverArgument copies arg.size bytes through
            // the pointer.
            return std::is_integral_v<Pointee> && !std::is_const_v<Pointee> && sizeof(Pointee) == arg.size;
        } else {
            return false;
        }
    } else {
        return arg.pass == Pass::value && std::is_integral_v<T> && sizeof(T) == arg.size;
    }
}

template <size_t Row, size_t Index, class T>
void packArgument(uint8_t* in, T argument) {
    // Writes one argument into the zeroed input block. An `out` argument puts nothing there, and a
    // null inOut pointer leaves its field at the zero the block started with.
    constexpr Arg arg = kLayouts[Row].args[Index];
    if constexpr (arg.pass == Pass::value) {
        memcpy(in + arg.inOffset, &argument, sizeof argument);
    } else if constexpr (arg.pass == Pass::address) {
        // Widened to 64 bits first, so that the copy fills the whole field even where pointers are
        // narrower.
        const uint64_t where = reinterpret_cast<uintptr_t>(argument);
        memcpy(in + arg.inOffset, &where, sizeof where);
    } else if constexpr (arg.pass == Pass::inOut) {
        if (argument != nullptr) memcpy(in + arg.inOffset, argument, arg.size);
    }
}

template <size_t Row, size_t Index, class T>
void deliverArgument(const uint8_t* out, T argument) {
    // Copies back inOut and out arguments; for value and address ones there is nothing to do, as
    // their row entries have no output field.
    constexpr Arg arg = kLayouts[Row].args[Index];
    if constexpr (arg.pass == Pass::inOut || arg.pass == Pass::out) {
        if (argument != nullptr) memcpy(argument, out + arg.outOffset, arg.size);
    }
}

template <size_t Row, class... Args, size_t... Index>
void packArguments([[maybe_unused]] uint8_t* in, std::index_sequence<Index...>, Args... arguments) {
    // The index sequence pairs the nth argument with the nth entry of the row. For a call without
    // arguments the folds are empty: the check holds and nothing is packed.
    static_assert((argumentFits<Row, Index, Args>() && ...), "an argument does not fit its field");
    (packArgument<Row, Index>(in, arguments), ...);
}

template <size_t Row, class... Args, size_t... Index>
void deliverArguments([[maybe_unused]] const uint8_t* out, std::index_sequence<Index...>, Args... arguments) {
    (deliverArgument<Row, Index>(out, arguments), ...);
}

// One remote call, laid out by the table row of `Id`. `answered` is set
// once the driver's reply has come back, whatever status it holds; it
// stays unset when no call was made or the ioctl itself failed.
template <uint32_t Id, class Result, class... Args>
Result answeredCall(tamsa::nQXKORE000::tDeviceInterfaceProxy& channel, uint64_t line, nQXKORES100::tStatus& status,
                    bool& answered, Args... arguments) {
    // Row and layout are compile-time constants, which lets the block sizes below serve as array
    // bounds.
    constexpr size_t row = rowOf(Id);
    static_assert(row < kLayoutCount, "no such remote call");
    constexpr Layout layout = kLayouts[row];
    // Without this check an operation passing too few arguments would still compile, and the
    // fields left over would go out as zero.
    static_assert(sizeof...(Args) == argCount(layout), "the operation's arguments do not match its call");
    if constexpr (std::is_void_v<Result>) {
        static_assert(layout.result.size == 0, "the call has a result");
    } else {
        static_assert(std::is_integral_v<Result> && sizeof(Result) == layout.result.size,
                      "the result does not fit its field");
    }

    // Leaves before anything is packed or sent, with `answered` untouched. Result() is 0 for the
    // integer results and is also valid for void. A status that is not fatal lets the call go on,
    // and its code is sent along.
    if (status.isFatal()) return Result();

    // Padding carries no meaning and goes out as zero.
    alignas(8) uint8_t in[layout.in.size] = {};
    // Cleared as well, so bytes the driver leaves unwritten are read as 0 and not as stack
    // contents. The 8-byte alignment suits the widest field in either block.
    alignas(8) uint8_t out[layout.out.size] = {};
    packArguments<row>(in, std::index_sequence_for<Args...>{}, arguments...);
    // The code goes through unsigned types, which cuts it to its low 32 bits with defined
    // behaviour. It lands in the last field of the input, behind the arguments.
    const uint32_t running = static_cast<uint32_t>(static_cast<uint64_t>(status.code));
    memcpy(in + layout.in.statusOffset, &running, sizeof running);

    // A separate status shows whether this one call came through the channel. The driver's own
    // answer is not in it; that is read from the output block further down.
    nQXKORES100::tStatus callStatus;
    channel.call(Id, in, layout.in.size, out, layout.out.size, &callStatus);
    if (callStatus.isFatal()) {
        // The caller gets the channel's code, its pointer arguments keep their old contents and
        // `answered` stays as it was.
        status.merge(callStatus);
        return Result();
    }

    // Set before the driver's status is read, so a call the driver refused counts as answered too.
    answered = true;
    // The outputs are copied whatever status the driver returned. Callers must therefore check the
    // status before they rely on a result or a pointer argument.
    deliverArguments<row>(out, std::index_sequence_for<Args...>{}, arguments...);
    int32_t returned = 0;
    memcpy(&returned, out + layout.out.statusOffset, sizeof returned);
    // Split in two because a void result cannot be held in a variable. Both branches record
    // `line`, which the operation passed in, so an error points to the operation and not to this
    // template.
    if constexpr (std::is_void_v<Result>) {
        status.setCode(returned, "tamsa", __FILE__, line);
    } else {
        Result value;
        memcpy(&value, out + layout.result.offset, sizeof value);
        status.setCode(returned, "tamsa", __FILE__, line);
        return value;
    }
}

// The same call for operations that need just the status; whether a reply came is dropped.
template <uint32_t Id, class Result, class... Args>
Result remoteCall(tamsa::nQXKORE000::tDeviceInterfaceProxy& channel, uint64_t line, nQXKORES100::tStatus& status,
                  Args... arguments) {
    bool answered = false;
    return answeredCall<Id, Result>(channel, line, status, answered, arguments...);
}

}  // namespace

// The qualified name calls that class's close directly, without virtual dispatch.
tInterfaceProxy_tamsa::~tInterfaceProxy_tamsa() { tDeviceInterfaceProxy::close(); }

void tInterfaceProxy_tamsa::rpc208000(uint32_t* value, tStatus& status) {
    // __LINE__ has to be expanded in the operation itself, as here, for an error to be recorded
    // with that operation's line. The pointer is an output, so the input block carries the status
    // alone.
    remoteCall<0x208000, void>(*this, __LINE__, status, value);
}

uint32_t tInterfaceProxy_tamsa::rpc208001(uint64_t a, uint64_t b, uint32_t c, uint64_t d, uint32_t e,
                                          uint32_t f, uint64_t g, uint32_t* h, tStatus& status) {
    // The arguments fill bytes 0 to 51 of the input, with four bytes of padding after c so that d
    // starts at 24; the status follows at 52. The value read through h comes back from byte 4 of
    // the output, behind the result.
    return remoteCall<0x208001, uint32_t>(*this, __LINE__, status, a, b, c, d, e, f, g, h);
}

void tInterfaceProxy_tamsa::rpc208002(uint32_t a, tStatus& status) {
    remoteCall<0x208002, void>(*this, __LINE__, status, a);
}

void tInterfaceProxy_tamsa::rpc208003(uint32_t a, uint64_t b, uint32_t* c, tStatus& status) {
    // c is sent from byte 16 of the input and written back from byte 0 of the output; a null c
    // sends 0 and receives nothing.
    remoteCall<0x208003, void>(*this, __LINE__, status, a, b, c);
}

void tInterfaceProxy_tamsa::rpc208004(uint32_t a, tStatus& status) {
    remoteCall<0x208004, void>(*this, __LINE__, status, a);
}

void tInterfaceProxy_tamsa::rpc208005(uint32_t a, tStatus& status) {
    remoteCall<0x208005, void>(*this, __LINE__, status, a);
}

void tInterfaceProxy_tamsa::rpc208006(uint32_t a, tStatus& status) {
    remoteCall<0x208006, void>(*this, __LINE__, status, a);
}

void tInterfaceProxy_tamsa::rpc208007(uint32_t a, uint64_t b, uint32_t* c, tStatus& status) {
    remoteCall<0x208007, void>(*this, __LINE__, status, a, b, c);
}

void tInterfaceProxy_tamsa::rpc208008(uint64_t a, uint32_t b, tStatus& status) {
    remoteCall<0x208008, void>(*this, __LINE__, status, a, b);
}

void tInterfaceProxy_tamsa::rpc20800A(uint32_t a, uint32_t b, tStatus& status) {
    remoteCall<0x20800a, void>(*this, __LINE__, status, a, b);
}

uint32_t tInterfaceProxy_tamsa::rpc20800B(uint64_t a, uint32_t b, uint32_t c, tStatus& status) {
    // The fields end at 20, but the 8-byte a makes the block a multiple of 8, so 24 bytes are sent
    // and the last four are zero.
    return remoteCall<0x20800b, uint32_t>(*this, __LINE__, status, a, b, c);
}

void tInterfaceProxy_tamsa::setTerminalLevel(uint32_t terminalId, uint32_t millivolts, tStatus& status) {
    // Both values are 32 bits wide, so the compile-time checks cannot notice a swap: the terminal
    // must come first and the level second.
    remoteCall<0x200101, void>(*this, __LINE__, status, terminalId, millivolts);
}

uint32_t tInterfaceProxy_tamsa::getTerminalLevel(uint32_t terminalId, tStatus& status) {
    return remoteCall<0x200102, uint32_t>(*this, __LINE__, status, terminalId);
}

void tInterfaceProxy_tamsa::setSyncClockSource(uint32_t which, uint32_t terminalId, tStatus& status) {
    // `which` goes first and the terminal second; as both are uint32_t, the build would accept the
    // opposite order.
    remoteCall<0x200103, void>(*this, __LINE__, status, which, terminalId);
}

uint32_t tInterfaceProxy_tamsa::getSyncClockSource(uint32_t which, tStatus& status) {
    return remoteCall<0x200104, uint32_t>(*this, __LINE__, status, which);
}

void tInterfaceProxy_tamsa::setAttribute1150202(uint32_t value, tStatus& status) {
    remoteCall<0x200105, void>(*this, __LINE__, status, value);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150202(tStatus& status) {
    return remoteCall<0x200106, uint32_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setAttribute1150203(uint32_t value, tStatus& status) {
    remoteCall<0x200107, void>(*this, __LINE__, status, value);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150203(tStatus& status) {
    return remoteCall<0x200108, uint32_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setAttribute1150600(uint16_t value, tStatus& status) {
    remoteCall<0x200109, void>(*this, __LINE__, status, value);
}

uint16_t tInterfaceProxy_tamsa::getAttribute1150600(tStatus& status) {
    return remoteCall<0x20010a, uint16_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setAttribute1150505Raw(uint16_t value, tStatus& status) {
    // The 16-bit value takes bytes 0 and 1, bytes 2 and 3 go out as zero, and the status starts at
    // 4.
    remoteCall<0x20010b, void>(*this, __LINE__, status, value);
}

uint16_t tInterfaceProxy_tamsa::getAttribute1150505Raw(tStatus& status) {
    return remoteCall<0x20010c, uint16_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::measureFrequency(uint32_t terminalId, uint64_t durationTicks,
                                             uint64_t* edgeCount, uint64_t* elapsedTicks, tStatus& status) {
    // Terminal and duration are sent; the two counts come back at bytes 0 and 8. They have the
    // same type, so their order matters. With ticks of 10 ns, a duration of 100000 asks for 1 ms,
    // and 1000 edges over 100000 elapsed ticks mean 1 MHz.
    remoteCall<0x20010d, void>(*this, __LINE__, status, terminalId, durationTicks, edgeCount, elapsedTicks);
}

uint16_t tInterfaceProxy_tamsa::getAttribute1150306(tStatus& status) {
    return remoteCall<0x20010e, uint16_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150301(tStatus& status) {
    return remoteCall<0x20010f, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150302(tStatus& status) {
    return remoteCall<0x200110, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150304(tStatus& status) {
    return remoteCall<0x200111, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150303(tStatus& status) {
    return remoteCall<0x200112, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150300(tStatus& status) {
    return remoteCall<0x200113, uint32_t>(*this, __LINE__, status);
}

uint16_t tInterfaceProxy_tamsa::getAttribute1150501(tStatus& status) {
    return remoteCall<0x200114, uint16_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setAttribute1150501(uint16_t value, tStatus& status) {
    remoteCall<0x200115, void>(*this, __LINE__, status, value);
}

void tInterfaceProxy_tamsa::sendSoftwareTrigger(tStatus& status) {
    // With no arguments or result, each block is the 4-byte status alone, and the status is all
    // the caller learns.
    remoteCall<0x200116, void>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getAttribute1150500(tStatus& status) {
    return remoteCall<0x200117, uint32_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setAttribute1150500(uint32_t value, tStatus& status) {
    remoteCall<0x200118, void>(*this, __LINE__, status, value);
}

uint16_t tInterfaceProxy_tamsa::getAttribute1150502(tStatus& status) {
    return remoteCall<0x200119, uint16_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::getFirmwareRevision(tStatus& status) {
    return remoteCall<0x20011a, uint32_t>(*this, __LINE__, status);
}

uint8_t tInterfaceProxy_tamsa::getTerminalFlag(uint32_t terminalId, tStatus& status) {
    return remoteCall<0x20011b, uint8_t>(*this, __LINE__, status, terminalId);
}

void tInterfaceProxy_tamsa::setTerminalFlag(uint32_t terminalId, uint8_t flag, tStatus& status) {
    // The flag is a single byte at offset 4. The three bytes after it are padding sent as zero,
    // and the status follows at 8.
    remoteCall<0x20011c, void>(*this, __LINE__, status, terminalId, flag);
}

void tInterfaceProxy_tamsa::setDacValue(uint32_t dac, uint16_t code, tStatus& status) {
    // The number and the code differ in width, so swapping them here would fail the compile-time
    // check.
    remoteCall<0x20011d, void>(*this, __LINE__, status, dac, code);
}

uint16_t tInterfaceProxy_tamsa::getDacValue(uint32_t dac, tStatus& status) {
    return remoteCall<0x20011e, uint16_t>(*this, __LINE__, status, dac);
}

uint32_t tInterfaceProxy_tamsa::getTemperatureRaw(tStatus& status) {
    return remoteCall<0x20011f, uint32_t>(*this, __LINE__, status);
}

uint16_t tInterfaceProxy_tamsa::readStorageWord(uint8_t index, tStatus& status) {
    return remoteCall<0x200120, uint16_t>(*this, __LINE__, status, index);
}

void tInterfaceProxy_tamsa::readStorageWords(const uint8_t* index, uint16_t* words, uint64_t count, tStatus& status) {
    // The block carries two addresses and the count, not the lists. Both arrays must hold at least
    // `count` elements and stay valid until the call returns; their lengths are not checked here,
    // and a null pointer goes out as address 0. The reply holds just the status, as the words are
    // written straight to the caller's memory.
    remoteCall<0x200121, void>(*this, __LINE__, status, index, words, count);
}

void tInterfaceProxy_tamsa::setCounterResetTerminal(uint32_t terminalId, tStatus& status) {
    remoteCall<0x200122, void>(*this, __LINE__, status, terminalId);
}

uint32_t tInterfaceProxy_tamsa::getCounterResetTerminal(tStatus& status) {
    return remoteCall<0x200123, uint32_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setDac1Value(uint16_t code, tStatus& status) {
    // Has a call id of its own, so unlike setDacValue it sends no DAC number and the code stands
    // at offset 0.
    remoteCall<0x200124, void>(*this, __LINE__, status, code);
}

uint16_t tInterfaceProxy_tamsa::getDac1Value(tStatus& status) {
    return remoteCall<0x200125, uint16_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::resetDevice(tStatus& status) {
    remoteCall<0x200201, void>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::acquirePrivilege(uint32_t privilegeId, tStatus& status) {
    remoteCall<0x200301, void>(*this, __LINE__, status, privilegeId);
}

void tInterfaceProxy_tamsa::releasePrivilege(uint32_t privilegeId, tStatus& status) {
    // Shares the one call in releasePrivilegeAnswered and drops its answer, so a driver error from
    // either operation is recorded with that function's line.
    releasePrivilegeAnswered(privilegeId, status);
}

bool tInterfaceProxy_tamsa::releasePrivilegeAnswered(uint32_t privilegeId, tStatus& status) {
    // Must start as false: answeredCall sets the flag when a reply arrives but does not clear it.
    // If the status is already fatal on entry, no release is sent and false is returned.
    bool answered = false;
    answeredCall<0x200302, void>(*this, __LINE__, status, answered, privilegeId);
    return answered;
}

void tInterfaceProxy_tamsa::readClockGenerationImage(void* image, tStatus& status) {
    // The driver fills the image through its address, so the buffer needs
    // kClockGenerationImageSize bytes; its size is not sent or checked here. The output block
    // returns the status alone.
    remoteCall<0x200401, void>(*this, __LINE__, status, image);
}

void tInterfaceProxy_tamsa::writeClockGenerationImage(const void* image, uint32_t pathSelect, tStatus& status) {
    // The image stays in the caller's memory and is passed by address, so it must remain valid
    // during the call. The path select follows at byte 8 and the status at 12, which fills the 16
    // bytes without padding.
    remoteCall<0x200402, void>(*this, __LINE__, status, image, pathSelect);
}

uint16_t tInterfaceProxy_tamsa::getDdsLowRangeFlag(tStatus& status) {
    return remoteCall<0x200403, uint16_t>(*this, __LINE__, status);
}

void tInterfaceProxy_tamsa::setDdsLowRangeFlag(uint16_t flag, tStatus& status) {
    remoteCall<0x200404, void>(*this, __LINE__, status, flag);
}

void tInterfaceProxy_tamsa::setDac0Value(uint16_t code, tStatus& status) {
    // Like setDac1Value, this has its own call id and sends the bare code without a DAC number.
    remoteCall<0x200405, void>(*this, __LINE__, status, code);
}

uint16_t tInterfaceProxy_tamsa::getDac0Value(tStatus& status) {
    return remoteCall<0x200406, uint16_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::rpc207F01(tStatus& status) {
    return remoteCall<0x207f01, uint32_t>(*this, __LINE__, status);
}

uint16_t tInterfaceProxy_tamsa::rpc207F02(tStatus& status) {
    // The one call among 0x207f01 to 0x207f06 with a 16-bit result. Its return type must stay at
    // two bytes, or the check against the row fails.
    return remoteCall<0x207f02, uint16_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::rpc207F03(tStatus& status) {
    return remoteCall<0x207f03, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::rpc207F04(tStatus& status) {
    return remoteCall<0x207f04, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::rpc207F05(tStatus& status) {
    return remoteCall<0x207f05, uint32_t>(*this, __LINE__, status);
}

uint32_t tInterfaceProxy_tamsa::rpc207F06(tStatus& status) {
    return remoteCall<0x207f06, uint32_t>(*this, __LINE__, status);
}

}  // namespace tamsa220
