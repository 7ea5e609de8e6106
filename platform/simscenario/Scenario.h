// The scenario file of a simulated machine, shared by simhost (which writes
// the trees the drivers would publish) and simdrv (which serves the device
// nodes).
//
// One statement per line; '#' starts a comment line. A statement is a
// keyword and words separated by blanks. A word that starts with "text:"
// takes the rest of the line verbatim. A last word "<<TAG" makes the
// following lines, up to a line that is exactly TAG, the statement's body
// (each line with its line feed).
//
// In a file, "include FILE" stands for the statements of FILE (a path
// relative to the including file's folder, or absolute), in its place.
//
// Values (properties, file contents) are written in one of these forms:
//   text:abc        the bytes after the colon, no line feed added
//   u8:N u16:N u32:N u64:N   a number (decimal or 0x hex) in machine form,
//                   little-endian
//   hex:0a1b...     raw bytes
//   <<TAG           the body
//   a bare word     its bytes
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace simscenario {

struct Statement {
  int line = 0;                    // line number in the file, for messages
  std::string keyword;
  std::vector<std::string> words;  // after the keyword
  bool hasBody = false;
  std::string body;
};

// Splits the text into statements; false with a message on a syntax error.
bool parse(const std::string& text, std::vector<Statement>& out, std::string& error);

// Reads and parses a file, with the files it includes.
bool load(const std::string& path, std::vector<Statement>& out, std::string& error);

// The bytes a value word stands for (see above); `body` is used for "<<TAG".
bool decodeValue(const Statement& statement, const std::string& word, std::string& bytes, std::string& error);

}  // namespace simscenario
