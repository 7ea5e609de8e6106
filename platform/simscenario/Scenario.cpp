/*
 * Turns scenario text into a flat list of statements and, later, a statement's value word into
 * bytes. load reads a file, parse splits all of it, and include statements are replaced on the
 * spot by those of the named file, so callers see one list in reading order. decodeValue is a
 * separate step that callers run per word, and it needs the whole statement because a body is kept
 * beside the words. Failures return false with a message in error, and out may by then hold
 * statements from before the failure.
 */
#include "simscenario/Scenario.h"

#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simscenario {

namespace {

std::string where(int line) { return "line " + std::to_string(line) + ": "; }

// Accepts the number only if it fills the whole text. A sign is refused up front because strtoull
// would take "-1" and wrap it to the largest value; errno is cleared first so that an overflow can
// be told from an older error.
bool parseNumber(const std::string& text, unsigned long long& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  value = strtoull(text.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0';
}

}  // namespace

bool parse(const std::string& text, std::vector<Statement>& out, std::string& error) {
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    // Counting '\r' as blank here lets an empty line with a CRLF ending be skipped.
    size_t start = raw.find_first_not_of(" \t\r");
    if (start == std::string::npos || raw[start] == '#') continue;
    Statement statement;
    statement.line = lineNumber;
    size_t pos = start;
    bool first = true;
    while (pos < raw.size()) {
      pos = raw.find_first_not_of(" \t", pos);
      if (pos == std::string::npos) break;
      // Only words after the keyword can open verbatim text. In "file /var/lib/a text:b  c" the
      // last word is "text:b  c", inner blanks kept, and the loop ends since nothing is left to
      // split.
      if (!first && raw.compare(pos, 5, "text:") == 0) {
        statement.words.push_back(raw.substr(pos));
        break;
      }
      size_t end = raw.find_first_of(" \t", pos);
      std::string word = raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (!word.empty() && word.back() == '\r') word.pop_back();
      if (first) statement.keyword = word;
      else statement.words.push_back(word);
      first = false;
      pos = end == std::string::npos ? raw.size() : end;
    }
    // Only the last word can open a body, and a verbatim word cannot, since it starts with
    // "text:".
    if (!statement.words.empty() && statement.words.back().rfind("<<", 0) == 0) {
      std::string tag = statement.words.back().substr(2);
      if (tag.empty()) {
        error = where(lineNumber) + "a body needs a tag after <<";
        return false;
      }
      statement.hasBody = true;
      bool closed = false;
      while (std::getline(in, raw)) {
        ++lineNumber;
        // The closing line is compared untrimmed, so an indented tag is still body text.
        if (raw == tag) {
          closed = true;
          break;
        }
        statement.body += raw;
        statement.body += '\n';
      }
      if (!closed) {
        // Reports the line that opened the body, as lineNumber has run to the end of the text by
        // now.
        error = where(statement.line) + "the body is not closed by " + tag;
        return false;
      }
    }
    out.push_back(std::move(statement));
  }
  return true;
}

namespace {

// Far more than any machine needs; an include cycle ends here.
constexpr int kMaxIncludeDepth = 8;

// The file at the top has depth 0 and an include adds one, so a file at depth 8 may hold
// statements but no include. Line numbers restart in every file, which is why messages put the
// path in front.
bool loadFile(const std::string& path, std::vector<Statement>& out, std::string& error, int depth) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": " + strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<Statement> statements;
  if (!parse(text.str(), statements, error)) {
    error = path + ": " + error;
    return false;
  }
  for (Statement& statement : statements) {
    if (statement.keyword != "include") {
      out.push_back(std::move(statement));
      continue;
    }
    if (statement.words.size() != 1 || statement.hasBody) {
      error = path + ": " + where(statement.line) + "include FILE";
      return false;
    }
    if (depth == kMaxIncludeDepth) {
      error = path + ": " + where(statement.line) + "includes nest deeper than " + std::to_string(kMaxIncludeDepth);
      return false;
    }
    std::string included = statement.words[0];
    size_t slash = path.rfind('/');
    // With path "sim/a.txt", "b.txt" becomes "sim/b.txt"; a path without a slash leaves the name
    // relative to the working directory.
    if (included[0] != '/' && slash != std::string::npos) included = path.substr(0, slash + 1) + included;
    if (!loadFile(included, out, error, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool load(const std::string& path, std::vector<Statement>& out, std::string& error) {
  return loadFile(path, out, error, 0);
}

bool decodeValue(const Statement& statement, const std::string& word, std::string& bytes, std::string& error) {
  bytes.clear();
  // Tested before the colon is looked for, so a tag may itself contain one.
  if (word.rfind("<<", 0) == 0) {
    bytes = statement.body;
    return true;
  }
  size_t colon = word.find(':');
  std::string form = colon == std::string::npos ? std::string() : word.substr(0, colon);
  std::string rest = colon == std::string::npos ? word : word.substr(colon + 1);
  if (form == "text") {
    bytes = rest;
    return true;
  }
  // Width 0 means the word is not a number form and goes on to the tests below.
  int width = form == "u8" ? 1 : form == "u16" ? 2 : form == "u32" ? 4 : form == "u64" ? 8 : 0;
  if (width > 0) {
    unsigned long long value = 0;
    // u8:256 fails because 256 >> 8 is 1. The width test must come first, since shifting a 64-bit
    // value by 64 bits is undefined.
    if (!parseNumber(rest, value) || (width < 8 && value >> (8 * width) != 0)) {
      error = where(statement.line) + "not a " + form + " number: " + rest;
      return false;
    }
    // Lowest byte first whatever the host's order: u16:0x1234 gives 34 12.
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return true;
  }
  if (form == "hex") {
    if (rest.size() % 2 != 0) {
      error = where(statement.line) + "odd number of hex digits";
      return false;
    }
    for (size_t i = 0; i < rest.size(); i += 2) {
      char pair[3] = {rest[i], rest[i + 1], 0};
      char* end = nullptr;
      long byte = strtol(pair, &end, 16);
      // The end pointer catches a bad second digit; the first needs isxdigit, because strtol would
      // skip a blank or take a sign there and read "+f" as 15.
      if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0]))) {
        error = where(statement.line) + "not hex: " + rest;
        return false;
      }
      bytes.push_back(static_cast<char>(byte));
    }
    return true;
  }
  // An unknown form is no error: "abc:def" stands for its own seven bytes, colon included.
  bytes = word;
  return true;
}

}  // namespace simscenario
