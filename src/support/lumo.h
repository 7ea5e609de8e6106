#pragma once
// lumo: a JSON writer that edits one document in place in a caller-owned
// buffer, and a scanner that reads NUL-terminated JSON text without a tree.
//
// Writer buffer of N bytes: the text (L bytes), its NUL, zero bytes up to
// byte N-2 (the free room), and the sentinel 'J' in byte N-1. A position is
// the byte before which the next member or element goes. The text is a
// complete document after every call.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// ---------------------------------------------------------------- writer

// grow returns the position rebased into a larger buffer, or NULL. A grower
// without grow function means the buffer must not grow.
typedef struct lumo_Grower {
  char* (*grow)(char* position, void* context);
  void* context;
} lumo_Grower;

// Copies text into buffer (size bytes) in buffer form; returns the text's
// last byte, or NULL when text does not fit.
char* lumo_init(char* buffer, size_t size, const char* text);

// Insertions without growing: return the position after what was written,
// or NULL when the room is too small (text unchanged). A NULL name writes
// a bare array element.
char* lumo_tryAddString(char* position, const char* name, const char* value);
char* lumo_tryAddInt(char* position, const char* name, int32_t value);
char* lumo_tryAddUInt(char* position, const char* name, uint32_t value);
char* lumo_tryAddInt64(char* position, const char* name, int64_t value);
char* lumo_tryAddObject(char* position, const char* name);
char* lumo_tryAddArray(char* position, const char* name);
// text is inserted verbatim and must itself be valid JSON.
char* lumo_tryAddRaw(char* position, const char* name, const char* text);

// Growing forms: a NULL position in or from the grower gives NULL.
char* lumo_addStringGrowing(char* position, const char* name, const char* value, lumo_Grower grower);
char* lumo_addIntGrowing(char* position, const char* name, int32_t value, lumo_Grower grower);
char* lumo_addUIntGrowing(char* position, const char* name, uint32_t value, lumo_Grower grower);
char* lumo_addInt64Growing(char* position, const char* name, int64_t value, lumo_Grower grower);
char* lumo_addString(char* position, const char* name, const char* value, lumo_Grower grower);
char* lumo_addInt(char* position, const char* name, int32_t value, lumo_Grower grower);
char* lumo_addUInt(char* position, const char* name, uint32_t value, lumo_Grower grower);
char* lumo_addInt64(char* position, const char* name, int64_t value, lumo_Grower grower);
// Return the position inside the new container (its closing bracket).
char* lumo_beginObject(char* position, const char* name, lumo_Grower grower);
char* lumo_beginArray(char* position, const char* name, lumo_Grower grower);

// Steps past the closing bracket of the container the position is in.
char* lumo_endContainer(char* position);

// Lower steps.
char* lumo_openGap(char* position, size_t n);
char* lumo_writeName(char* position, const char* name);
size_t lumo_escapedLength(const char* text);
char* lumo_writeEscaped(char* position, const char* text);

// --------------------------------------------------------------- scanner

enum {
  lumo_typeError = 0,
  lumo_typeNull = 1,
  lumo_typeBool = 2,
  lumo_typeNumber = 3,
  lumo_typeString = 4,
  lumo_typeArray = 5,
  lumo_typeObject = 6
};

// Error codes, in a token's length and in a lumo_ErrorReport.
enum {
  lumo_errNoInput = 1,          // text pointer NULL
  lumo_errBadString = 2,        // expected string or value; control byte; unclosed
  lumo_errBadObject = 3,        // expected '{'; text ends inside an object
  lumo_errBadArray = 4,         // expected '['; text ends inside an array
  lumo_errMissingColon = 5,     // member name not followed by ':'
  lumo_errMissingSeparator = 6, // neither ',' nor the closing bracket
  lumo_errBadEscape = 7,        // bad escape or \u without four hex digits
  lumo_errTrailingComma = 8,    // comma directly before the closing bracket
  lumo_errTrailingText = 9      // text after the document
};

// Containers nested deeper than this are reported with the error of the
// container that is too deep (3 for an object, 4 for an array).
#define LUMO_MAX_DEPTH 512

typedef struct lumo_Token {
  int32_t type;
  union {
    const char* start;  // first byte; for a string after the quote; error position
    bool boolValue;     // the value of a bool token
  };
  size_t length;  // number length; escaped string length; error code
  bool isReal;    // number with fraction or exponent
} lumo_Token;

typedef struct lumo_ErrorReport {
  const char* position;
  int32_t code;
} lumo_ErrorReport;

typedef struct lumo_StringRef {
  const char* data;
  size_t length;
} lumo_StringRef;

// Decoder over one escaped string; position is NULL once all was consumed.
typedef struct lumo_StringReader {
  uint32_t pending;  // not yet returned UTF-8 bytes, next in the lowest byte
  size_t remaining;
  const char* position;
} lumo_StringReader;

bool lumo_isControlChar(unsigned char c);

// Each scan takes the value's first byte and a token (may be NULL) and
// returns the byte after the value, or NULL with the error in the token.
const char* lumo_scanString(const char* text, lumo_Token* token);
const char* lumo_scanNumber(const char* text, lumo_Token* token);
const char* lumo_scanBool(const char* text, lumo_Token* token);
const char* lumo_scanNull(const char* text, lumo_Token* token);
const char* lumo_scanObject(const char* text, lumo_Token* token);
const char* lumo_scanArray(const char* text, lumo_Token* token);
const char* lumo_scanValue(const char* text, lumo_Token* token);
const char* lumo_scanMemberName(const char* text, lumo_Token* token);
const char* lumo_scanMember(const char* text, lumo_Token* token);
const char* lumo_scanObjectSeparator(const char* text, lumo_Token* token);
const char* lumo_scanElement(const char* text, lumo_Token* token);
const char* lumo_scanAt(const char* text, lumo_Token* token);

bool lumo_validate(const char* text, lumo_ErrorReport* error);
// Position of the value of the first member named exactly name, or NULL.
const char* lumo_findMember(const char* objectText, const char* name);
const char* lumo_getStringToken(const char* text, const char* defaultValue,
                                size_t* length, const char** next);
lumo_StringRef lumo_getString(const char* text, const char* defaultValue, const char** next);
int32_t lumo_parseIntToken(const lumo_Token* token, int32_t defaultValue);
int32_t lumo_getInt(const char* text, int32_t defaultValue, const char** next);
bool lumo_getBool(const char* text, bool defaultValue, const char** next);

void lumo_initStringReader(lumo_StringReader* reader, const char* escaped, size_t length);
// Next decoded byte; 0 at the end (position NULL) or at a bad escape.
unsigned char lumo_nextStringByte(lumo_StringReader* reader);
bool lumo_readHex4(const char* text, uint16_t* unit);
// Decodes into buffer (length + 1 bytes suffice); returns the NUL written,
// or NULL when the text holds a bad escape.
char* lumo_unescapeString(const char* escaped, size_t length, char* buffer);
bool lumo_compareName(const char* name, const char* escaped, size_t length);
// Matching closing bracket of the container at text, or NULL.
const char* lumo_findContainerEnd(const char* text);

#ifdef __cplusplus
}

char* lumo_addStdString(char* position, const char* name, const std::string& value, lumo_Grower grower);
char* lumo_addRawJson(char* position, const char* name, const std::string& json, lumo_Grower grower);
// The grower is accepted for symmetry with the insertions and not used.
inline char* lumo_endContainer(char* position, lumo_Grower) { return lumo_endContainer(position); }
#endif
