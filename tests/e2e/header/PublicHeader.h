#pragma once

// What include/tamsa.h publishes, read from its text as a reader reads it:
// the status codes with their values, and the attribute ids with the C type
// beside each and the kinds of session that the heading of its group names.
//
//   /* ---- Attributes of 410 and 220T sessions ----...   a group heading
//   #define TAMSA_ATTR_SERIAL_NUMBER 1150001 /* ViInt32; read-only */
//   #define tamsaerr_invParameter (TAMSA_ERROR_BASE_ + 0x3FFF0078)
//
// Any other heading ("/* ---- ") ends the group. A TAMSA_ATTR_ or tamsaerr_
// definition of any other form is kept as malformed.

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace publicheader {

struct Attribute {
    std::string name;
    uint32_t id = 0;
    std::string type;             // "ViInt32", "ViReal64", "ViBoolean" or "ViString"
    std::set<std::string> kinds;  // "time-reference", "410", "220T"; empty outside a group
};

struct Status {
    std::string name;
    uint32_t code = 0;
};

struct Header {
    bool read = false;
    std::vector<Attribute> attributes;
    std::vector<Status> statuses;
    std::vector<std::string> malformed;
};

inline Header readHeader(const std::string& path)
{
    static const std::regex heading(R"(^/\* ---- (.*?)-*( \*/)?$)");
    static const std::regex attribute(R"(^#define (TAMSA_ATTR_\w+) ([0-9]+) /\* (Vi[A-Za-z0-9]+)\b.*\*/$)");
    static const std::regex status(R"(^#define (tamsaerr_\w+) \(TAMSA_(ERROR|WARNING)_BASE_ \+ 0x([0-9A-F]+)\)$)");
    static const std::regex named(R"(^#\s*define\s+(TAMSA_ATTR_|tamsaerr_))");

    Header header;
    std::ifstream in(path);
    header.read = static_cast<bool>(in);
    std::set<std::string> kinds;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, heading)) {
            kinds.clear();
            const std::string title = m[1];
            if (title.rfind("Attributes of ", 0) == 0) {
                for (const char* kind : {"time-reference", "410", "220T"}) {
                    if (title.find(kind) != std::string::npos) {
                        kinds.insert(kind);
                    }
                }
            }
        } else if (std::regex_match(line, m, attribute)) {
            header.attributes.push_back({m[1], static_cast<uint32_t>(std::stoul(m[2])), m[3], kinds});
        } else if (std::regex_match(line, m, status)) {
            const uint32_t base = m[2] == "ERROR" ? 0x80000000u : 0u;
            header.statuses.push_back({m[1], base + static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))});
        } else if (std::regex_search(line, named)) {
            header.malformed.push_back(line);
        }
    }
    return header;
}

}  // namespace publicheader
