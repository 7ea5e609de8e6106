#pragma once
// Debug lines on standard error: a fixed-width prefix naming the component,
// the source file and the line, then a printf-style message.
//
// "[" component right-aligned in 10 "|" file right-aligned in 32 (longer
// paths keep their last 32 characters) "|" line zero-padded to 4 "] "
// message suffix; at most 511 characters.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QXSDBG_LINE_SIZE 512

typedef struct qxsdbg_Location {
  const char* file;
  int32_t line;
  const char* suffix;  // appended to every line, "\n" at every site
} qxsdbg_Location;

// A piece of the prefix: writes at position (room bytes left) and returns
// the new position, which points at a NUL.
typedef char* (*qxsdbg_Piece)(char* position, size_t room, const qxsdbg_Location* location);
typedef void (*qxsdbg_OutputHook)(const char* line);
typedef int (*qxsdbg_FormatHook)(char* buffer, size_t size, const char* format, va_list args);
// Traced scopes: enter returns a token that leave receives.
typedef intptr_t (*qxsdbg_EnterHook)(const qxsdbg_Location* location, const char* name);
typedef void (*qxsdbg_LeaveHook)(intptr_t token);

// Process-wide settings. The library never changes them after load.
typedef struct qxsdbg_Settings {
  int32_t threshold;
  const qxsdbg_Piece* pieces;
  size_t pieceCount;
  uint32_t componentWidth;
  uint32_t fileWidth;
  uint32_t lineWidth;
  const char* component;
  qxsdbg_OutputHook output;
  qxsdbg_FormatHook format;
  qxsdbg_EnterHook enter;
  qxsdbg_LeaveHook leave;
} qxsdbg_Settings;

extern qxsdbg_Settings qxsdbg_settings;

void qxsdbg_defaultOutput(const char* line);
int qxsdbg_defaultFormat(char* buffer, size_t size, const char* format, va_list args);
intptr_t qxsdbg_defaultEnterHook(const qxsdbg_Location* location, const char* name);
void qxsdbg_defaultLeaveHook(intptr_t token);

// Prints one debug line when level >= the threshold.
void qxsdbg_printLevel(int32_t level, const qxsdbg_Location* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Builds and outputs one debug line, whatever the threshold.
void qxsdbg_formatLine(const qxsdbg_Location* location, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
// Formats into a 512-byte buffer and outputs it: no prefix, no suffix.
void qxsdbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qxsdbg_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Bounded copy; a copy that runs out of room ends with a NUL in the room's
// last byte. Returns the position of the NUL written.
char* qxsdbg_copyText(char* position, size_t room, const char* text);
// Right alignment: width 0 copies; a longer text keeps its last width
// characters; a shorter one is padded on the left.
char* qxsdbg_appendAligned(char* position, size_t room, const char* text, uint32_t width, char pad);

char* qxsdbg_pieceOpen(char* position, size_t room, const qxsdbg_Location* location);
char* qxsdbg_pieceComponent(char* position, size_t room, const qxsdbg_Location* location);
char* qxsdbg_pieceBar(char* position, size_t room, const qxsdbg_Location* location);
char* qxsdbg_pieceFile(char* position, size_t room, const qxsdbg_Location* location);
char* qxsdbg_pieceLine(char* position, size_t room, const qxsdbg_Location* location);
char* qxsdbg_pieceClose(char* position, size_t room, const qxsdbg_Location* location);

#ifdef __cplusplus
}

// A debug location plus two message texts that its users fill and pass to
// print as arguments.
class qxsdbg_VarLine {
 public:
  explicit qxsdbg_VarLine(const qxsdbg_Location& location, const char* prefix = "",
                          const char* trailer = "") noexcept
      : location(location), prefix(prefix), trailer(trailer) {}
  virtual ~qxsdbg_VarLine();
  // One debug line for the location, whatever the threshold.
  virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  qxsdbg_Location location;
  const char* prefix;
  const char* trailer;
};

// The file a site names: its path below the library's source folder
// ("api/SessionDebugPrintOnly.cpp"). The build gives __FILE__ from the top
// of the tree, whose leading "src/" names no unit and would push the first
// letters of a longer path out of the file column.
constexpr const char* qxsdbg_siteFile(const char* file) noexcept {
  return file[0] == 's' && file[1] == 'r' && file[2] == 'c' && file[3] == '/' ? file + 4 : file;
}
#define QXSDBG_SITE_FILE qxsdbg_siteFile(__FILE__)
#else
#define QXSDBG_SITE_FILE __FILE__
#endif

// Prints one debug line at level from this site, with the suffix "\n".
#define QXSDBG_PRINT(level, ...)                                                    \
  do {                                                                              \
    static const qxsdbg_Location qxsdbg_site_ = {QXSDBG_SITE_FILE, __LINE__, "\n"}; \
    qxsdbg_printLevel((level), &qxsdbg_site_, __VA_ARGS__);                         \
  } while (0)
