#pragma once

// Lines about another user's input (a file passed over, a device left out)
// are told once a process for each input, and again only where that input
// changes: a process that polls for a device would otherwise be told the
// same at every pass. The memory of what was told is bounded: beyond it, a
// new subject is not told (one line says so, once), never told every time.

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qxjsonconfig {

// Far above the inputs of a station. Beyond it, a subject not yet told is
// not told at all: told without being kept, it would be told at every
// pass. The subjects kept are still told where their state changes.
inline constexpr std::size_t kMostSubjects = 4096;

// Of the inputs passed over or left out for one reason, a line names no
// more than these.
inline constexpr std::size_t kNamesTold = 3;

// True where the subject has not been told yet in this process, or was
// told with another state, and the memory keeps it; the caller then prints
// its line. The state says what the line is about (a file's identity and
// last change, a failure's text), so that a change is told again.
bool firstTelling(const std::string& subject, const std::string& state);

// The first names of `count` inputs told in one line: "a, b and 3 more".
std::string firstNamesOf(const std::vector<std::string>& firstNames, std::size_t count);

// The state of the file at the path, as firstTelling takes it: which file
// is there and when it last changed. Taken without opening it.
std::string fileState(const char* path);
// The same of a file's status.
std::string fileState(const struct stat& file);

}  // namespace qxjsonconfig
