/*
 * Builds JSON text in place in a caller's buffer and scans or reads JSON text without allocating.
 * On the writing side lumo_init lays the buffer out so that lumo_openGap can measure the free room
 * from its bytes alone; an add computes its exact size, opens a gap, fills it and returns the
 * position for the next add, and the growing forms repeat a failed add after the grower has
 * supplied more room. On the reading side a recursive descent returns the position after a value,
 * or NULL with the error's place and code in the token. The getters build on that scan, and string
 * contents stay escaped until lumo_nextStringByte decodes them.
 */
#include "support/lumo.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <system_error>

namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipWhitespace(const char* text) {
  while (isWhitespace(*text)) ++text;
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------- writer

size_t nameLength(const char* name) { return name != nullptr ? lumo_escapedLength(name) + 3 : 0; }

// The growing loop shared by every growing form.
template <class Try>
char* insertGrowing(char* position, const lumo_Grower& grower, Try&& tryInsert) {
  // A failed try has changed nothing, so it can simply be repeated at the position the grower
  // returns, which must be the same place in the enlarged text. Nothing limits the number of
  // rounds: a try that fails for a reason other than room would go on as long as the grower
  // delivers, so callers rule such reasons out first.
  while (position != nullptr) {
    if (char* next = tryInsert(position)) return next;
    if (grower.grow == nullptr) return nullptr;
    position = grower.grow(position, grower.context);
  }
  return nullptr;
}

// Name part, then bytes written verbatim.
char* tryAddVerbatim(char* position, const char* name, const char* text, size_t length) {
  // The size must be exact, because every byte of the gap is overwritten and none is trimmed. Name
  // "id" with the text 42 asks for 2 + 3 + 2 = 7 bytes, "id":42 with its quotes; a comma is added
  // by lumo_openGap on its own account.
  char* at = lumo_openGap(position, nameLength(name) + length);
  if (at == nullptr) return nullptr;
  at = lumo_writeName(at, name);
  memcpy(at, text, length);
  return at + length;
}

// ---------------------------------------------------------------- scanner

const char* fail(lumo_Token* token, const char* position, int code) {
  // An error travels in the ordinary fields: start is the offending byte and length the code.
  // scanValueAt takes a length other than 0 as the sign that a scan recorded something.
  if (token != nullptr) {
    token->type = lumo_typeError;
    token->start = position;
    token->length = static_cast<size_t>(code);
  }
  return nullptr;
}

// Copies an inner scan's error into the caller's token.
const char* failWith(lumo_Token* token, const lumo_Token& inner) {
  return fail(token, inner.start, static_cast<int>(inner.length));
}

const char* scanValueAt(const char* text, lumo_Token* token, int depth);

struct ContainerKind {
  char open;
  char close;
  int error;  // for a missing opening bracket and for the text's end
  int32_t type;
};
constexpr ContainerKind kObject{'{', '}', lumo_errBadObject, lumo_typeObject};
constexpr ContainerKind kArray{'[', ']', lumo_errBadArray, lumo_typeArray};

// A member's or element's value and the separator after it; returns the
// next one's first byte or the closing bracket.
const char* scanValueAndSeparator(const char* text, lumo_Token* token, int depth, const ContainerKind& kind) {
  // The value is scanned into a token of its own, so the caller's token, which may hold the
  // member's name, is overwritten only on failure.
  lumo_Token inner;
  const char* after = scanValueAt(text, &inner, depth);
  if (after == nullptr) return failWith(token, inner);
  after = skipWhitespace(after);
  if (*after == '\0') return fail(token, after, kind.error);
  // The closing bracket is returned without being consumed; the loop in scanContainerAt ends on
  // seeing it.
  if (*after == kind.close) return after;
  if (*after != ',') return fail(token, after, lumo_errMissingSeparator);
  const char* next = skipWhitespace(after + 1);
  // In "[1,]" the error is placed at the bracket, not at the comma.
  if (*next == kind.close) return fail(token, next, lumo_errTrailingComma);
  return next;
}

const char* scanMemberAt(const char* text, lumo_Token* token, int depth) {
  // On success the token keeps the member's name; the value is only checked and skipped.
  const char* value = lumo_scanMemberName(text, token);
  if (value == nullptr) return nullptr;
  return scanValueAndSeparator(value, token, depth, kObject);
}

// depth counts the containers around the one being scanned; a container
// at depth LUMO_MAX_DEPTH is one too many and fails with its own kind's
// error at its opening bracket, which keeps the recursion bounded for text
// from remote hosts.
const char* scanContainerAt(const char* text, lumo_Token* token, int depth, const ContainerKind& kind) {
  if (*text != kind.open || depth >= LUMO_MAX_DEPTH) return fail(token, text, kind.error);
  const char* at = skipWhitespace(text + 1);
  if (*at == '\0') return fail(token, at, kind.error);
  // An empty container skips the loop. Otherwise each round starts on the first byte of a member
  // or element and ends on the next one's or on the closing bracket.
  while (*at != kind.close) {
    at = kind.type == lumo_typeObject ? scanMemberAt(at, token, depth + 1)
                                      : scanValueAndSeparator(at, token, depth + 1, kArray);
    if (at == nullptr) return nullptr;
  }
  // Set last, since the member scans have used the same token for names. Only type and start
  // describe the container; its end is the returned position.
  if (token != nullptr) {
    token->type = kind.type;
    token->start = text;
  }
  return at + 1;
}

const char* scanValueAt(const char* text, lumo_Token* token, int depth) {
  // Checked before the tries, which would otherwise keep the string scan's
  // error at the same byte.
  if (depth >= LUMO_MAX_DEPTH && (*text == '{' || *text == '[')) {
    return fail(token, text, *text == '{' ? lumo_errBadObject : lumo_errBadArray);
  }
  // The tries in their order; only the string, object and array scans
  // record an error, and of those the one that got furthest into the text
  // is kept, the earlier on a tie.
  lumo_Token kept{};
  for (int attempt = 0; attempt < 6; ++attempt) {
    // A fresh token for each try lets a failed one be told apart by whether it recorded an error,
    // and keeps its leftovers out of the next.
    lumo_Token tried{};
    const char* end = nullptr;
    switch (attempt) {
      case 0: end = lumo_scanString(text, &tried); break;
      case 1: end = lumo_scanNumber(text, &tried); break;
      case 2: end = scanContainerAt(text, &tried, depth, kObject); break;
      case 3: end = scanContainerAt(text, &tried, depth, kArray); break;
      case 4: end = lumo_scanBool(text, &tried); break;
      default: end = lumo_scanNull(text, &tried); break;
    }
    if (end != nullptr) {
      if (token != nullptr) *token = tried;
      return end;
    }
    const bool recorded = tried.length != 0;
    // For the text "x" the string, object and array scans all fail at the same byte and the string
    // error stays. For "[1,]" the array scan fails three bytes further on, so its trailing comma
    // error replaces the string error at the bracket.
    if (recorded && (kept.length == 0 || tried.start > kept.start)) kept = tried;
  }
  return failWith(token, kept);
}

// Decimal magnitude of a real token: > 0 when it is at least 1, so that an
// out-of-range conversion can tell overflow from underflow.
long realMagnitude(const char* text, const char* end) {
  // Counts the places of the first nonzero digit relative to the decimal point and then adds the
  // exponent. "123.4e5" gives 3 + 5 = 8, "0.05" gives -1, and "1e-400" gives 1 - 400 = -399.
  if (text < end && *text == '-') ++text;
  long integerDigits = 0;
  bool nonZeroSeen = false;
  for (; text < end && isDigit(*text); ++text) {
    if (*text != '0') nonZeroSeen = true;
    if (nonZeroSeen) ++integerDigits;
  }
  long magnitude = integerDigits;
  if (text < end && *text == '.') {
    ++text;
    for (; text < end && isDigit(*text); ++text) {
      // Once a nonzero digit has been seen, further fraction digits cannot move the magnitude;
      // only zeros directly after the point lower it.
      if (nonZeroSeen) continue;
      if (*text != '0') {
        nonZeroSeen = true;
        break;
      }
      --magnitude;
    }
    while (text < end && isDigit(*text)) ++text;
  }
  if (text < end && (*text == 'e' || *text == 'E')) {
    ++text;
    bool negative = false;
    if (text < end && (*text == '+' || *text == '-')) negative = *text++ == '-';
    long exponent = 0;
    for (; text < end && isDigit(*text); ++text) {
      // Stops accumulating at six digits, so the exponent cannot overflow a long however many
      // digits the text has, while the loop still steps over them.
      if (exponent < 100000) exponent = exponent * 10 + (*text - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

int32_t realToInt(const char* text, size_t length, int32_t defaultValue) {
  const char* end = text + length;
  double value = 0;
  // from_chars reads exactly these bytes and ignores the locale.
  std::from_chars_result result = std::from_chars(text, end, value, std::chars_format::general);
  // Reached by tokens that the number scan lets through without a digit before the exponent, such
  // as "-e5".
  if (result.ec == std::errc::invalid_argument) return defaultValue;
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports both extremes with the same code and leaves value unset. "1e400" has
    // magnitude 401 and gives the minimum; "1e-400" has -399 and gives 0.
    return realMagnitude(text, end) > 0 ? std::numeric_limits<int32_t>::min() : 0;
  }
  // The bounds are exclusive because the cast cuts towards zero: 2147483647.9 still becomes
  // 2147483647 and -2147483648.9 becomes -2147483648. The cast of a value outside them would be
  // undefined, and the negated test sends NaN to the minimum as well.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Reads an integer token as "%i" would from exactly its bytes: a leading 0
// means octal, and values in [2^31, 2^32) wrap to negative. Values beyond
// the 32-bit range give the minimum.
int32_t integerToInt(const char* text, size_t length, int32_t defaultValue) {
  const char* end = text + length;
  bool negative = false;
  if (text < end && *text == '-') {
    negative = true;
    ++text;
  }
  // A lone "-" passes the number scan and ends here with the default.
  if (text == end || !isDigit(*text)) return defaultValue;
  const unsigned base = *text == '0' ? 8 : 10;
  uint64_t value = 0;
  bool tooLarge = false;
  for (; text < end; ++text) {
    const unsigned digit = static_cast<unsigned>(*text - '0');
    // Characters below '0' wrap to large unsigned values, so this one test ends the number at any
    // byte that is not a digit of the base. "010" gives 8, and "089" stops at the 8 and gives 0.
    if (digit >= base) break;
    value = value * base + digit;
    // Tested after every digit, which keeps the next multiplication far inside 64 bits.
    if (value > 0xFFFFFFFFull) {
      tooLarge = true;
      break;
    }
  }
  if (negative) {
    // The magnitude 0x80000000 is allowed, being exactly the minimum; the negation below is done
    // in 64 bits because that magnitude has no positive 32-bit form.
    if (tooLarge || value > 0x80000000ull) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(-static_cast<int64_t>(value));
  }
  if (tooLarge) return std::numeric_limits<int32_t>::min();
  // "4294967295" becomes -1 and "2147483648" the minimum, by way of the unsigned 32-bit type.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Scans the value at text for the getters: true when it has the wanted
// type; *next is the position after it, or NULL when it has not.
bool scanTyped(const char* text, int32_t type, lumo_Token* token, const char** next) {
  const char* after = lumo_scanAt(text, token);
  const bool matches = after != nullptr && token->type == type;
  // A NULL next may be passed as the text of a following getter: lumo_scanAt refuses it, so the
  // rest of such a chain yields defaults too.
  if (next != nullptr) *next = matches ? after : nullptr;
  return matches;
}

// Takes code points from 128 up. The first byte is returned apart and the others are packed lowest
// byte first, the order in which lumo_nextStringByte takes them out. U+20AC gives 0xE2 and pending
// 0xAC82, read as 0x82 and then 0xAC. Continuation bytes are at least 0x80, so pending is 0 only
// when all have been delivered.
void encodeUtf8(uint32_t codePoint, unsigned char* first, uint32_t* pending) {
  if (codePoint < 0x800) {
    *first = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
    *pending = 0x80 | (codePoint & 0x3F);
  } else if (codePoint < 0x10000) {
    *first = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
    *pending = (0x80 | ((codePoint >> 6) & 0x3F)) | ((0x80 | (codePoint & 0x3F)) << 8);
  } else {
    *first = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    *pending = (0x80 | ((codePoint >> 12) & 0x3F)) | ((0x80 | ((codePoint >> 6) & 0x3F)) << 8) |
               ((0x80 | (codePoint & 0x3F)) << 16);
  }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- writer

char* lumo_init(char* buffer, size_t size, const char* text) {
  if (buffer == nullptr || text == nullptr) return nullptr;
  const size_t length = strlen(text);
  // Besides the text and its NUL one byte is needed for the end mark, so "{}" takes a buffer of at
  // least 4 bytes.
  if (length + 1 >= size) return nullptr;
  memmove(buffer, text, length + 1);
  // The zeros up to the mark are the free room that lumo_openGap counts, and the nonzero last byte
  // stops that count at the buffer's end. Nonzero bytes left between them would make the buffer
  // look full.
  memset(buffer + length + 1, 0, size - length - 2);
  buffer[size - 1] = 'J';
  // The position is on the last character, so after "{}" it is on the closing bracket and the
  // first add lands inside the object.
  return length != 0 ? buffer + length - 1 : buffer;
}

// Makes room for n bytes at position and supplies the comma that the neighbours require. Returns
// where to write, or NULL with the text unchanged when the room is short. The bytes of the gap
// hold old text until the caller fills them.
char* lumo_openGap(char* position, size_t n) {
  if (position == nullptr) return nullptr;
  enum { noComma, commaBefore, commaAfter } comma = commaBefore;
  char* insertAt = position;
  const char c = *position;
  if (c == '}' || c == ']') {
    const char* before = position - 1;
    while (isWhitespace(*before)) --before;
    // Before a closing bracket a comma is needed unless the container is empty. Adding to "{}"
    // needs none; adding at the bracket of {"a":1} finds the 1 before it and puts a comma first.
    // The backward search relies on the opening bracket being in the same text.
    if (*before == (c == '}' ? '{' : '[')) comma = noComma;
  } else if (c == '{' || c == '[') {
    // On an opening bracket the new item becomes the first one, so the comma goes after it when
    // others follow.
    insertAt = position + 1;
    const char* after = skipWhitespace(insertAt);
    comma = (*after == (c == '{' ? '}' : ']') || *after == '\0') ? noComma : commaAfter;
  } else if (c == '\0') {
    comma = noComma;
  }
  const size_t gap = n + (comma != noComma ? 1 : 0);

  char* textEnd = insertAt + strlen(insertAt);
  // Counts zero bytes behind the terminator, no further than needed. That many must be free for
  // the shifted text and its NUL to fit without touching the end mark.
  size_t room = 0;
  while (room < gap && textEnd[1 + room] == '\0') ++room;
  if (room < gap) return nullptr;

  // The ranges overlap, and the extra byte carries the terminator along.
  memmove(insertAt + gap, insertAt, static_cast<size_t>(textEnd - insertAt) + 1);
  switch (comma) {
    case commaBefore:
      insertAt[0] = ',';
      return insertAt + 1;
    case commaAfter:
      // The caller fills the n bytes before this comma, which then stands directly in front of the
      // former first item.
      insertAt[gap - 1] = ',';
      return insertAt;
    case noComma:
      break;
  }
  return insertAt;
}

size_t lumo_escapedLength(const char* text) {
  size_t length = 0;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
    switch (*at) {
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '"':
      case '\\':
        length += 2;
        break;
      default:
        length += (*at < 32 || *at == 127) ? 6 : 1;
    }
  }
  return length;
}

char* lumo_writeEscaped(char* position, const char* text) {
  static const char hex[] = "0123456789abcdef";
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
    char letter = 0;
    switch (*at) {
      case '\b': letter = 'b'; break;
      case '\t': letter = 't'; break;
      case '\n': letter = 'n'; break;
      case '\f': letter = 'f'; break;
      case '\r': letter = 'r'; break;
      case '"': letter = '"'; break;
      case '\\': letter = '\\'; break;
      default: break;
    }
    if (letter != 0) {
      *position++ = '\\';
      *position++ = letter;
    } else if (*at < 32 || *at == 127) {
      // "\u%04x" written by hand: no NUL may land in the text.
      *position++ = '\\';
      *position++ = 'u';
      *position++ = '0';
      *position++ = '0';
      *position++ = hex[*at >> 4];
      *position++ = hex[*at & 0xF];
    } else {
      *position++ = static_cast<char>(*at);
    }
  }
  // No terminator is written: the text behind the gap follows directly.
  return position;
}

// Writes what nameLength counted: the escaped name, two quotes and a colon. A NULL name writes
// nothing, which is the form for array elements.
char* lumo_writeName(char* position, const char* name) {
  if (name == nullptr) return position;
  *position++ = '"';
  position = lumo_writeEscaped(position, name);
  *position++ = '"';
  *position++ = ':';
  return position;
}

// The value is read only after the gap has shifted the text, so it must not lie in the shifted
// part of the same buffer. The 2 stands for the quotes around it.
char* lumo_tryAddString(char* position, const char* name, const char* value) {
  if (value == nullptr) return nullptr;
  char* at = lumo_openGap(position, nameLength(name) + lumo_escapedLength(value) + 2);
  if (at == nullptr) return nullptr;
  at = lumo_writeName(at, name);
  *at++ = '"';
  at = lumo_writeEscaped(at, value);
  *at++ = '"';
  return at;
}

char* lumo_tryAddInt(char* position, const char* name, int32_t value) {
  char scratch[64];
  const int length = snprintf(scratch, sizeof scratch, "%" PRIi32, value);
  return tryAddVerbatim(position, name, scratch, static_cast<size_t>(length));
}

char* lumo_tryAddUInt(char* position, const char* name, uint32_t value) {
  char scratch[64];
  const int length = snprintf(scratch, sizeof scratch, "%" PRIu32, value);
  return tryAddVerbatim(position, name, scratch, static_cast<size_t>(length));
}

char* lumo_tryAddInt64(char* position, const char* name, int64_t value) {
  char scratch[64];
  const int length = snprintf(scratch, sizeof scratch, "%" PRIi64, value);
  return tryAddVerbatim(position, name, scratch, static_cast<size_t>(length));
}

char* lumo_tryAddObject(char* position, const char* name) { return tryAddVerbatim(position, name, "{}", 2); }

char* lumo_tryAddArray(char* position, const char* name) { return tryAddVerbatim(position, name, "[]", 2); }

// The text is inserted as it stands, neither escaped nor checked; it has to be a complete JSON
// value for the result to remain JSON.
char* lumo_tryAddRaw(char* position, const char* name, const char* text) {
  if (text == nullptr) return nullptr;
  return tryAddVerbatim(position, name, text, strlen(text));
}

char* lumo_addStringGrowing(char* position, const char* name, const char* value, lumo_Grower grower) {
  // Checked ahead of the loop, because lumo_tryAddString fails on NULL at any size and would make
  // the loop grow the buffer again and again.
  if (value == nullptr) return nullptr;
  return insertGrowing(position, grower, [&](char* at) { return lumo_tryAddString(at, name, value); });
}

char* lumo_addIntGrowing(char* position, const char* name, int32_t value, lumo_Grower grower) {
  return insertGrowing(position, grower, [&](char* at) { return lumo_tryAddInt(at, name, value); });
}

char* lumo_addUIntGrowing(char* position, const char* name, uint32_t value, lumo_Grower grower) {
  return insertGrowing(position, grower, [&](char* at) { return lumo_tryAddUInt(at, name, value); });
}

char* lumo_addInt64Growing(char* position, const char* name, int64_t value, lumo_Grower grower) {
  return insertGrowing(position, grower, [&](char* at) { return lumo_tryAddInt64(at, name, value); });
}

char* lumo_addString(char* position, const char* name, const char* value, lumo_Grower grower) {
  return lumo_addStringGrowing(position, name, value, grower);
}

char* lumo_addInt(char* position, const char* name, int32_t value, lumo_Grower grower) {
  return lumo_addIntGrowing(position, name, value, grower);
}

char* lumo_addUInt(char* position, const char* name, uint32_t value, lumo_Grower grower) {
  return lumo_addUIntGrowing(position, name, value, grower);
}

char* lumo_addInt64(char* position, const char* name, int64_t value, lumo_Grower grower) {
  return lumo_addInt64Growing(position, name, value, grower);
}

char* lumo_beginObject(char* position, const char* name, lumo_Grower grower) {
  char* after = insertGrowing(position, grower, [&](char* at) { return lumo_tryAddObject(at, name); });
  // The add returns the position behind "{}"; one back is the closing bracket, where later adds go
  // inside the new object. lumo_endContainer takes the step forward again.
  return after != nullptr ? after - 1 : nullptr;
}

char* lumo_beginArray(char* position, const char* name, lumo_Grower grower) {
  char* after = insertGrowing(position, grower, [&](char* at) { return lumo_tryAddArray(at, name); });
  return after != nullptr ? after - 1 : nullptr;
}

// Expects the position on the container's closing bracket, where lumo_beginObject and adds inside
// it leave it.
char* lumo_endContainer(char* position) { return position != nullptr ? position + 1 : nullptr; }

// --------------------------------------------------------------- scanner

bool lumo_isControlChar(unsigned char c) { return c < 32; }

const char* lumo_scanString(const char* text, lumo_Token* token) {
  if (*text != '"') return fail(token, text, lumo_errBadString);
  const char* start = text + 1;
  const char* at = start;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c == '"') break;
    if (c == 0 || lumo_isControlChar(c)) return fail(token, at, lumo_errBadString);
    if (c != '\\') {
      ++at;
      continue;
    }
    const char escape = at[1];
    // strchr also finds the terminator of its list, so a NUL after the backslash has to be
    // excluded separately.
    if (escape != '\0' && strchr("\"/\\bfnrt", escape) != nullptr) {
      at += 2;
    } else if (escape == 'u') {
      for (int i = 2; i < 6; ++i) {
        // Stopping at the first byte that is not a hex digit also keeps the loop from reading past
        // the text's NUL.
        if (hexValue(at[i]) < 0) return fail(token, at + i, lumo_errBadEscape);
      }
      at += 6;
    } else {
      return fail(token, at + 1, lumo_errBadEscape);
    }
  }
  if (token != nullptr) {
    token->type = lumo_typeString;
    token->start = start;
    token->length = static_cast<size_t>(at - start);
  }
  return at + 1;
}

// Records no error on failure, so scanValueAt reports one from the other scans. Leading zeros,
// "1." and a lone "-" are taken as numbers, and the integer conversions decide what they are
// worth.
const char* lumo_scanNumber(const char* text, lumo_Token* token) {
  const char* at = text;
  if (*at != '-' && !isDigit(*at)) return nullptr;
  ++at;
  while (isDigit(*at)) ++at;
  bool isReal = false;
  if (*at == '.') {
    isReal = true;
    ++at;
    while (isDigit(*at)) ++at;
  }
  if (*at == 'e' || *at == 'E') {
    isReal = true;
    ++at;
    if (*at != '+' && *at != '-' && !isDigit(*at)) return nullptr;
    ++at;
    while (isDigit(*at)) ++at;
  }
  if (token != nullptr) {
    token->type = lumo_typeNumber;
    token->start = text;
    token->length = static_cast<size_t>(at - text);
    // Selects the conversion later on: "100" is read as an integer, "1e2" as a real, both giving
    // 100.
    token->isReal = isReal;
  }
  return at;
}

const char* lumo_scanBool(const char* text, lumo_Token* token) {
  bool value;
  size_t length;
  // Compares only the word itself. In "truex" the scan succeeds and the x is rejected by whoever
  // looks at the byte after the value.
  if (strncmp(text, "true", 4) == 0) {
    value = true;
    length = 4;
  } else if (strncmp(text, "false", 5) == 0) {
    value = false;
    length = 5;
  } else {
    return nullptr;
  }
  if (token != nullptr) {
    token->type = lumo_typeBool;
    token->boolValue = value;
    token->length = length;
  }
  return text + length;
}

const char* lumo_scanNull(const char* text, lumo_Token* token) {
  if (strncmp(text, "null", 4) != 0) return nullptr;
  if (token != nullptr) {
    token->type = lumo_typeNull;
    token->start = text;
    token->length = 4;
  }
  return text + 4;
}

// Expects the opening bracket at the very first byte; lumo_scanAt is the entry that skips
// whitespace before a value.
const char* lumo_scanObject(const char* text, lumo_Token* token) { return scanContainerAt(text, token, 0, kObject); }

const char* lumo_scanArray(const char* text, lumo_Token* token) { return scanContainerAt(text, token, 0, kArray); }

const char* lumo_scanValue(const char* text, lumo_Token* token) { return scanValueAt(text, token, 0); }

const char* lumo_scanMemberName(const char* text, lumo_Token* token) {
  const char* after = lumo_scanString(text, token);
  if (after == nullptr) return nullptr;
  after = skipWhitespace(after);
  if (*after != ':') return fail(token, after, lumo_errMissingColon);
  // Returns the first byte of the value, while the token holds the escaped name.
  return skipWhitespace(after + 1);
}

// Depth 1 counts the object around the member, so nesting is limited as in a scan of the whole
// object.
const char* lumo_scanMember(const char* text, lumo_Token* token) { return scanMemberAt(text, token, 1); }

const char* lumo_scanObjectSeparator(const char* text, lumo_Token* token) {
  return scanValueAndSeparator(text, token, 1, kObject);
}

const char* lumo_scanElement(const char* text, lumo_Token* token) { return scanValueAndSeparator(text, token, 1, kArray); }

const char* lumo_scanAt(const char* text, lumo_Token* token) {
  if (text == nullptr) return fail(token, nullptr, lumo_errNoInput);
  return scanValueAt(skipWhitespace(text), token, 0);
}

bool lumo_validate(const char* text, lumo_ErrorReport* error) {
  lumo_Token token{};
  const char* after = lumo_scanAt(text, &token);
  const char* position = nullptr;
  int32_t code = 0;
  if (after == nullptr) {
    position = token.start;
    code = static_cast<int32_t>(token.length);
  } else {
    after = skipWhitespace(after);
    // Only whitespace may follow the value: "{} x" is reported at the x.
    if (*after != '\0') {
      position = after;
      code = lumo_errTrailingText;
    }
  }
  if (error != nullptr) {
    error->position = position;
    error->code = code;
  }
  return code == 0;
}

// Returns the value of the first member with that name, so a duplicate later on is not seen. Text
// behind the match is not scanned, and NULL stands both for a missing member and for malformed
// text before it.
const char* lumo_findMember(const char* objectText, const char* name) {
  if (objectText == nullptr || name == nullptr) return nullptr;
  const char* at = skipWhitespace(objectText);
  if (*at != '{') return nullptr;
  at = skipWhitespace(at + 1);
  for (;;) {
    lumo_Token nameToken{};
    const char* value = lumo_scanMemberName(at, &nameToken);
    // An empty object also ends here, as its closing bracket is not the start of a name.
    if (value == nullptr) return nullptr;
    if (lumo_compareName(name, nameToken.start, nameToken.length)) return value;
    at = scanValueAndSeparator(value, nullptr, 1, kObject);
    if (at == nullptr || *at == '}') return nullptr;
  }
}

const char* lumo_getStringToken(const char* text, const char* defaultValue, size_t* length,
                                const char** next) {
  lumo_Token token{};
  const bool found = scanTyped(text, lumo_typeString, &token, next);
  // The result points into the scanned text, still escaped and ended by this length rather than by
  // a NUL.
  if (length != nullptr) *length = found ? token.length : (defaultValue != nullptr ? strlen(defaultValue) : 0);
  return found ? token.start : defaultValue;
}

lumo_StringRef lumo_getString(const char* text, const char* defaultValue, const char** next) {
  lumo_StringRef result{};
  result.data = lumo_getStringToken(text, defaultValue, &result.length, next);
  return result;
}

int32_t lumo_parseIntToken(const lumo_Token* token, int32_t defaultValue) {
  if (token == nullptr || token->type != lumo_typeNumber || token->start == nullptr) return defaultValue;
  if (token->isReal) return realToInt(token->start, token->length, defaultValue);
  return integerToInt(token->start, token->length, defaultValue);
}

int32_t lumo_getInt(const char* text, int32_t defaultValue, const char** next) {
  lumo_Token token{};
  if (!scanTyped(text, lumo_typeNumber, &token, next)) return defaultValue;
  // A number that cannot be converted, such as a lone "-", gives the default as well, but next has
  // then moved past it.
  return lumo_parseIntToken(&token, defaultValue);
}

bool lumo_getBool(const char* text, bool defaultValue, const char** next) {
  lumo_Token token{};
  return scanTyped(text, lumo_typeBool, &token, next) ? token.boolValue : defaultValue;
}

void lumo_initStringReader(lumo_StringReader* reader, const char* escaped, size_t length) {
  reader->pending = 0;
  // A NULL text reads as an empty string: the first read finds nothing remaining and reports a
  // clean end.
  reader->remaining = escaped != nullptr ? length : 0;
  reader->position = escaped;
}

bool lumo_readHex4(const char* text, uint16_t* unit) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *unit = static_cast<uint16_t>(value);
  return true;
}

// Returns the next decoded byte, or 0 both at the end and on a bad escape. The two are told apart
// by position, which becomes NULL only at a clean end and otherwise stays on the offending escape,
// so further calls return 0 again.
unsigned char lumo_nextStringByte(lumo_StringReader* reader) {
  if (reader->pending != 0) {
    const unsigned char c = static_cast<unsigned char>(reader->pending & 0xFF);
    reader->pending >>= 8;
    return c;
  }
  if (reader->remaining == 0) {
    reader->position = nullptr;
    return 0;
  }
  const char* at = reader->position;
  if (*at != '\\') {
    ++reader->position;
    --reader->remaining;
    return static_cast<unsigned char>(*at);
  }
  // A backslash as the last byte has no letter after it to read.
  if (reader->remaining < 2) return 0;
  char simple = 0;
  switch (at[1]) {
    case '"': simple = '"'; break;
    case '/': simple = '/'; break;
    case '\\': simple = '\\'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return 0;
  }
  if (simple != 0) {
    reader->position += 2;
    reader->remaining -= 2;
    return static_cast<unsigned char>(simple);
  }
  uint16_t unit = 0;
  if (reader->remaining < 6 || !lumo_readHex4(at + 2, &unit)) return 0;
  uint32_t codePoint = unit;
  size_t consumed = 6;
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    // Only a high unit followed at once by a low unit forms a code point.
    uint16_t low = 0;
    // A low unit in first place, or a high one without a complete low escape within the remaining
    // bytes, stops the decoding.
    if (unit > 0xDBFF || reader->remaining < 12 || at[6] != '\\' || at[7] != 'u' ||
        !lumo_readHex4(at + 8, &low) || low < 0xDC00 || low > 0xDFFF) {
      return 0;
    }
    // Each unit contributes ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    codePoint = 0x10000 + (static_cast<uint32_t>(unit - 0xD800) << 10) + (low - 0xDC00u);
    consumed = 12;
  } else if (unit < 128) {
    // \u0000 ends the decoded text here, before the escaped text is used up.
    if (unit == 0) return 0;
    reader->position += 6;
    reader->remaining -= 6;
    return static_cast<unsigned char>(unit);
  }
  reader->position += consumed;
  reader->remaining -= consumed;
  unsigned char first = 0;
  encodeUtf8(codePoint, &first, &reader->pending);
  return first;
}

// The buffer needs at most length + 1 bytes, since decoding never lengthens the text: 6 escaped
// bytes give up to 3 and a pair of 12 gives 4. Returns the position of the final NUL, or NULL when
// decoding stopped early, with the part decoded so far in the buffer.
char* lumo_unescapeString(const char* escaped, size_t length, char* buffer) {
  lumo_StringReader reader;
  lumo_initStringReader(&reader, escaped, length);
  char* out = buffer;
  while (const unsigned char c = lumo_nextStringByte(&reader)) *out++ = static_cast<char>(c);
  *out = '\0';
  return reader.position == nullptr ? out : nullptr;
}

bool lumo_compareName(const char* name, const char* escaped, size_t length) {
  if (name == nullptr) return false;
  lumo_StringReader reader;
  lumo_initStringReader(&reader, escaped, length);
  const unsigned char* wanted = reinterpret_cast<const unsigned char*>(name);
  for (;;) {
    const unsigned char c = lumo_nextStringByte(&reader);
    // Equal only when both texts end together and the escaped one was
    // consumed completely: "a" must not equal "a\u0000b".
    if (c == 0) return *wanted == 0 && reader.position == nullptr;
    if (*wanted != c) return false;
    ++wanted;
  }
}

const char* lumo_findContainerEnd(const char* text) {
  if (text == nullptr || (*text != '{' && *text != '[')) return nullptr;
  const char* after = *text == '{' ? lumo_scanObject(text, nullptr) : lumo_scanArray(text, nullptr);
  // The scans return the position behind the container; one back is its closing bracket, a
  // position at which the add functions can append.
  return after != nullptr ? after - 1 : nullptr;
}

}  // extern "C"

// Passes the characters up to the first NUL, so a value with one inside is written shortened.
char* lumo_addStdString(char* position, const char* name, const std::string& value, lumo_Grower grower) {
  return lumo_addStringGrowing(position, name, value.c_str(), grower);
}

char* lumo_addRawJson(char* position, const char* name, const std::string& json, lumo_Grower grower) {
  const char* text = json.c_str();
  // The text belongs to the caller's string, so it stays valid while the grower replaces the
  // buffer between tries.
  return insertGrowing(position, grower, [&](char* at) { return lumo_tryAddRaw(at, name, text); });
}
