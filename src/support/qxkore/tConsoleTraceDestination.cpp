/*
 * Sends trace text to qxsdbg_printf, passing it as an argument so that percent signs in it are not
 * read as formats; nothing is buffered here, so flush and reset have no work.
 */
#include "support/qxkore/tConsoleTraceDestination.h"

#include <climits>
#include <cstring>

#include "support/qxkore/koreUtil.h"
#include "support/qxsdbg.h"

namespace tamsa::nQXKORE000 {

void tConsoleTraceDestination::print(const char* text) { qxsdbg_printf("%s", text); }

void tConsoleTraceDestination::printCounted(const char* text, uint64_t count) {
  // A printf precision above INT_MAX is not a precision at all.
  if (count > static_cast<uint64_t>(INT_MAX)) count = INT_MAX;
  // Builds the limit into the format itself: a count of 12 gives "%.12s".
  char format[4 + kFormatUnsignedRoom] = "%.";
  char* end = formatUnsigned(format + 2, count, 10);
  memcpy(end, "s", 2);
  qxsdbg_printf(format, text);
}

void tConsoleTraceDestination::flush() {}

char* tConsoleTraceDestination::writeConfiguration(char* buffer, uint64_t size, uint64_t* needed) {
  static constexpr char kText[] = " --destination kore";
  char* end = buffer;
  if (buffer && size > 0) {
    // The constant's size, 20, includes its NUL. With a size of 8, seven characters and a NUL are
    // written, the result is buffer + 8, and needed still receives 20.
    uint64_t n = size < sizeof kText ? size : sizeof kText;
    memcpy(buffer, kText, n);
    end = buffer + n;
    if (n < sizeof kText) buffer[n - 1] = '\0';
  }
  if (needed) *needed = sizeof kText;
  return end;
}

bool tConsoleTraceDestination::isAvailable() { return true; }

void tConsoleTraceDestination::reset() {}

const char* tConsoleTraceDestination::outputRoutineName() { return "qxsdbg_printf"; }

}  // namespace tamsa::nQXKORE000
