/*
 * Builds debug lines in a 512-byte stack buffer and hands them to an output hook, by default
 * standard error. qxsdbg_printLevel filters by threshold and passes on to qxsdbg_formatLine, which
 * runs the prefix pieces in order, formats the message behind them and adds the suffix;
 * qxsdbg_VarLine::print enters at the same point without the filter. Each piece receives the
 * position where the previous one stopped and the room left there. Hooks, widths and pieces are
 * read from the shared qxsdbg_settings on every line, without a lock.
 */
#include "support/qxsdbg.h"

#include <stdio.h>
#include <string.h>

namespace {

// The order here is the order in the line. With the default widths the prefix takes 1 + 10 + 1 +
// 32 + 1 + 4 + 2 = 51 characters.
const qxsdbg_Piece kPieces[] = {
    qxsdbg_pieceOpen, qxsdbg_pieceComponent, qxsdbg_pieceBar, qxsdbg_pieceFile,
    qxsdbg_pieceBar,  qxsdbg_pieceLine,      qxsdbg_pieceClose,
};

// Counts the byte for the NUL too: 512 at the start of the buffer, 1 when position is on its last
// byte.
size_t roomLeft(const char* buffer, const char* position) {
  return QXSDBG_LINE_SIZE - static_cast<size_t>(position - buffer);
}

}  // namespace

extern "C" {

// Initialized by position, so the values must stay in the order of the qxsdbg_Settings fields.
qxsdbg_Settings qxsdbg_settings = {
    0x1000,
    kPieces,
    sizeof kPieces / sizeof kPieces[0],
    10,
    32,
    4,
    "tamsa",
    qxsdbg_defaultOutput,
    qxsdbg_defaultFormat,
    qxsdbg_defaultEnterHook,
    qxsdbg_defaultLeaveHook,
};

void qxsdbg_defaultOutput(const char* line) { fputs(line, stderr); }

int qxsdbg_defaultFormat(char* buffer, size_t size, const char* format, va_list args) {
  return vsnprintf(buffer, size, format, args);
}

intptr_t qxsdbg_defaultEnterHook(const qxsdbg_Location*, const char*) { return 0; }

void qxsdbg_defaultLeaveHook(intptr_t) {}

char* qxsdbg_copyText(char* position, size_t room, const char* text) {
  // Without room not even a NUL can be written. With room 4, "abcdef" is stored as "abc" and the
  // result is position + 3.
  if (room == 0) return position;
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (length >= room) length = room - 1;
  memcpy(position, text, length);
  position[length] = '\0';
  return position + length;
}

char* qxsdbg_appendAligned(char* position, size_t room, const char* text, uint32_t width, char pad) {
  if (text == nullptr) text = "";
  const size_t length = strlen(text);
  if (width == 0) return qxsdbg_copyText(position, room, text);
  // Skips the front of the text: "12345" at width 4 gives "2345".
  if (length >= width) return qxsdbg_copyText(position, room, text + (length - width));
  // Padding uses up room as it goes and stops at 1, which leaves qxsdbg_copyText a byte for the
  // NUL.
  for (size_t padding = width - length; padding > 0 && room > 1; --padding, --room) *position++ = pad;
  return qxsdbg_copyText(position, room, text);
}

char* qxsdbg_pieceOpen(char* position, size_t room, const qxsdbg_Location*) {
  return qxsdbg_copyText(position, room, "[");
}

char* qxsdbg_pieceBar(char* position, size_t room, const qxsdbg_Location*) {
  return qxsdbg_copyText(position, room, "|");
}

char* qxsdbg_pieceClose(char* position, size_t room, const qxsdbg_Location*) {
  return qxsdbg_copyText(position, room, "] ");
}

char* qxsdbg_pieceComponent(char* position, size_t room, const qxsdbg_Location*) {
  return qxsdbg_appendAligned(position, room, qxsdbg_settings.component, qxsdbg_settings.componentWidth, ' ');
}

char* qxsdbg_pieceFile(char* position, size_t room, const qxsdbg_Location* location) {
  return qxsdbg_appendAligned(position, room, location->file, qxsdbg_settings.fileWidth, ' ');
}

char* qxsdbg_pieceLine(char* position, size_t room, const qxsdbg_Location* location) {
  char digits[16] = "";
  if (location->line != 0) snprintf(digits, sizeof digits, "%d", static_cast<int>(location->line));
  return qxsdbg_appendAligned(position, room, digits, qxsdbg_settings.lineWidth, '0');
}

void qxsdbg_formatLine(const qxsdbg_Location* location, const char* format, va_list args) {
  char line[QXSDBG_LINE_SIZE];
  line[0] = '\0';
  const char* suffix = location->suffix != nullptr ? location->suffix : "";
  // A suffix longer than the line is cut to fit, never written before it.
  size_t suffixLength = strlen(suffix);
  if (suffixLength > QXSDBG_LINE_SIZE - 1) suffixLength = QXSDBG_LINE_SIZE - 1;

  char* position = line;
  for (size_t i = 0; i < qxsdbg_settings.pieceCount; ++i) {
    position = qxsdbg_settings.pieces[i](position, roomLeft(line, position), location);
  }
  const size_t room = roomLeft(line, position);
  // The hook's return value is ignored because it may exceed what was stored; the length is
  // measured by strlen below instead.
  if (room > 1 && qxsdbg_settings.format != nullptr) qxsdbg_settings.format(position, room, format, args);
  // Ends the buffer even if a replaced format hook wrote no NUL.
  line[QXSDBG_LINE_SIZE - 1] = '\0';

  // Reserves space for the suffix by cutting the text: with "\n" the NUL goes to index 510, so at
  // most 510 characters precede the newline. In a shorter line the cut lies behind its own NUL and
  // changes nothing.
  line[QXSDBG_LINE_SIZE - 1 - suffixLength] = '\0';
  const size_t length = strlen(line);
  memcpy(line + length, suffix, suffixLength);
  line[length + suffixLength] = '\0';
  if (qxsdbg_settings.output != nullptr) qxsdbg_settings.output(line);
}

void qxsdbg_printLevel(int32_t level, const qxsdbg_Location* location, const char* format, ...) {
  // Returns before any formatting, so a suppressed line costs just this comparison.
  if (level < qxsdbg_settings.threshold) return;
  va_list args;
  va_start(args, format);
  qxsdbg_formatLine(location, format, args);
  va_end(args);
}

void qxsdbg_vprintf(const char* format, va_list args) {
  char line[QXSDBG_LINE_SIZE];
  line[0] = '\0';
  // Without a format hook the line stays empty, but it still goes to the output hook.
  if (qxsdbg_settings.format != nullptr) qxsdbg_settings.format(line, sizeof line, format, args);
  line[QXSDBG_LINE_SIZE - 1] = '\0';
  if (qxsdbg_settings.output != nullptr) qxsdbg_settings.output(line);
}

void qxsdbg_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  qxsdbg_vprintf(format, args);
  va_end(args);
}

}  // extern "C"

// Defined outside the class so that the vtable is emitted with this file.
qxsdbg_VarLine::~qxsdbg_VarLine() = default;

void qxsdbg_VarLine::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  qxsdbg_formatLine(&location, format, args);
  va_end(args);
}
