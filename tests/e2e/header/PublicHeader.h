#pragma once

// What include/tamsa.h publishes, read from its text as a reader reads it:
// the status codes with their values, the codes of lower layers that the
// status section lists by number, and the attribute ids with the C type
// beside each, the kinds of session that the heading of its group names,
// and the marks after the type.
//
//   /* ---- Attributes of 410 and 220T sessions ----...   a group heading
//   #define TAMSA_ATTR_SERIAL_NUMBER 1150001 /* ViInt32; read-only */
//   #define TAMSA_ATTR_LAST_SYNC_ID 1150807 /* ViInt32; no item on the 410; read-only on the 410 */
//   #define tamsaerr_invParameter (TAMSA_ERROR_BASE_ + 0x3FFF0078)
//    *   -52026 (0xFFFF34C6)  what it means     a listed code, in the status section
//
// A mark is "read-only", "no item" or default "INSTANCE", for every kind of
// the group or, followed by "on the 410" or "on time-reference sessions",
// for that kind only. Any other heading ("/* ---- ") ends the group. A
// TAMSA_ATTR_ or tamsaerr_ definition of any other form, or with anything
// but marks after its type, is kept as malformed.
//
// The comment right above a definition or a function is its note; the
// lists in a note name values by a label, "X0" to "X2" standing for X0, X1
// and X2, and go on over the lines indented further:
//
//    * The terminals of each module, named in any case:
//    *   410          "PFI0" to "PFI2", "PXI_Trig0" to "PXI_Trig7",
//    *                "PXI_Star0" to "PXI_Star12"
//
// A list is found by its label and a word of the paragraph it stands in.
//
// Every status name a comment mentions is kept as well.

#include <cstdint>
#include <fstream>
#include <map>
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
    // The kinds each mark holds for; the default instance by kind.
    std::set<std::string> readOnly;
    std::set<std::string> noItem;
    std::map<std::string, std::string> defaultItem;
};

struct Status {
    std::string name;
    uint32_t code = 0;
};

// A code listed by number: its value and the bit pattern given beside it.
struct ListedCode {
    int32_t code = 0;
    uint32_t pattern = 0;
};

// The values a note lists under one label, and the text of the paragraph
// up to the list.
struct ValueList {
    std::string label;
    std::vector<std::string> values;
    std::string paragraph;
};

// A note: its text, the lines joined by blanks, and its lists.
struct Note {
    std::string text;
    std::vector<ValueList> lists;

    // The values listed under the label in a paragraph that holds the
    // words; none where there is no such list.
    std::vector<std::string> values(const std::string& words, const std::string& label) const
    {
        for (const ValueList& list : lists) {
            if (list.label == label && list.paragraph.find(words) != std::string::npos) {
                return list.values;
            }
        }
        return {};
    }
};

struct Header {
    bool read = false;
    std::vector<Attribute> attributes;
    std::vector<Status> statuses;
    std::vector<ListedCode> listedCodes;
    std::vector<std::string> malformed;
    // By the name defined or declared below the note.
    std::map<std::string, Note> notes;
    std::set<std::string> mentionedStatuses;
};

// The quoted values of a list's text, ranges spelt out.
inline void readValues(const std::string& text, std::vector<std::string>& values)
{
    static const std::regex quoted(R"re("([^"]*)")re");
    static const std::regex numbered(R"(^(.*?)([0-9]+)$)");
    std::string between;
    size_t end = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it) {
        const std::string value = (*it)[1];
        between = text.substr(end, static_cast<size_t>(it->position()) - end);
        end = static_cast<size_t>(it->position() + it->length());
        const std::string previous = values.empty() ? std::string() : values.back();
        std::smatch first, last;
        if (between == " to " && std::regex_match(previous, first, numbered) &&
            std::regex_match(value, last, numbered) && first[1] == last[1]) {
            const std::string family = first[1];
            for (int n = std::stoi(first[2]) + 1; n <= std::stoi(last[2]); ++n) {
                values.push_back(family + std::to_string(n));
            }
        } else {
            values.push_back(value);
        }
    }
}

// The note of a comment's lines, as they stand in the header.
inline Note readNote(const std::vector<std::string>& lines)
{
    static const std::regex frame(R"(^\s*(/\*+|\*)? ?(.*?)\s*(\*/)?$)");
    static const std::regex listLine(R"re(^ \*   (\S(?:.*?\S)?)  +(".*)$)re");
    static const std::regex continuation(R"re(^ \* {4,}(".*)$)re");
    Note note;
    std::string paragraph;
    bool inList = false;
    std::smatch m;
    for (const std::string& line : lines) {
        const bool prose = std::regex_match(line, m, frame) && m[2].length() != 0;
        if (prose) {
            note.text.append(note.text.empty() ? "" : " ").append(m[2]);
        }
        if (std::regex_match(line, m, listLine)) {
            note.lists.push_back({m[1], {}, paragraph});
            readValues(m[2], note.lists.back().values);
            inList = true;
        } else if (inList && std::regex_match(line, m, continuation)) {
            readValues(m[1], note.lists.back().values);
        } else if (prose) {
            inList = false;
            std::regex_match(line, m, frame);
            paragraph.append(paragraph.empty() ? "" : " ").append(m[2]);
        } else {
            inList = false;
            paragraph.clear();
        }
    }
    return note;
}

// Reads the marks that follow the type in an attribute's comment, for the
// kinds of its group; false for anything that is no mark or names another kind.
inline bool readMarks(const std::string& comment, Attribute& a)
{
    static const std::regex mark(
        R"re(^(read-only|no item|default "([^"]+)")( on (the 410|time-reference sessions))?$)re");
    size_t at = comment.find("; ");
    while (at != std::string::npos) {
        const size_t end = comment.find("; ", at + 2);
        const std::string text = comment.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        at = end;
        std::smatch m;
        if (!std::regex_match(text, m, mark)) {
            return false;
        }
        std::set<std::string> kinds = a.kinds;
        if (m[4].matched) {
            const std::string kind = m[4] == "the 410" ? "410" : "time-reference";
            if (kinds.count(kind) == 0) {
                return false;
            }
            kinds = {kind};
        }
        for (const std::string& kind : kinds) {
            if (m[1] == "read-only") {
                a.readOnly.insert(kind);
            } else if (m[1] == "no item") {
                a.noItem.insert(kind);
            } else {
                a.defaultItem[kind] = m[2];
            }
        }
    }
    return true;
}

inline Header readHeader(const std::string& path)
{
    static const std::regex heading(R"(^/\* ---- (.*?)-*( \*/)?$)");
    static const std::regex attribute(R"(^#define (TAMSA_ATTR_\w+) ([0-9]+) /\* ((Vi[A-Za-z0-9]+)\b.*) \*/$)");
    static const std::regex status(R"(^#define (tamsaerr_\w+) \(TAMSA_(ERROR|WARNING)_BASE_ \+ 0x([0-9A-F]+)\)$)");
    static const std::regex named(R"(^#\s*define\s+(TAMSA_ATTR_|tamsaerr_))");
    static const std::regex listed(R"(^ \*   (-[0-9]+) \(0x([0-9A-F]{8})\)  \S.*$)");
    static const std::regex declared(R"(^(?:#define (\w+) |ViStatus (tamsa_\w+)\())");
    static const std::regex statusName(R"(\btamsaerr_\w+)");

    Header header;
    std::ifstream in(path);
    header.read = static_cast<bool>(in);
    std::set<std::string> kinds;
    bool statusSection = false;
    // The comment being read, and the one that ended on the line before.
    std::vector<std::string> comment;
    bool inComment = false;
    std::vector<std::string> lastComment;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        const bool commentLine = inComment || line.rfind("/*", 0) == 0;
        if (commentLine) {
            comment.push_back(line);
            inComment = line.find("*/") == std::string::npos;
            for (auto it = std::sregex_iterator(line.begin(), line.end(), statusName); it != std::sregex_iterator();
                 ++it) {
                header.mentionedStatuses.insert(it->str());
            }
        }
        if (std::regex_search(line, m, declared) && !lastComment.empty()) {
            header.notes[m[1].matched ? m[1] : m[2]] = readNote(lastComment);
        }
        lastComment.clear();
        if (commentLine && !inComment) {
            lastComment.swap(comment);
            comment.clear();
        }
        if (std::regex_match(line, m, heading)) {
            kinds.clear();
            const std::string title = m[1];
            statusSection = title.rfind("Status codes", 0) == 0;
            if (title.rfind("Attributes of ", 0) == 0) {
                for (const char* kind : {"time-reference", "410", "220T"}) {
                    if (title.find(kind) != std::string::npos) {
                        kinds.insert(kind);
                    }
                }
            }
        } else if (std::regex_match(line, m, attribute)) {
            Attribute a;
            a.name = m[1];
            a.id = static_cast<uint32_t>(std::stoul(m[2]));
            a.type = m[4];
            a.kinds = kinds;
            if (readMarks(m[3], a)) {
                header.attributes.push_back(a);
            } else {
                header.malformed.push_back(line);
            }
        } else if (std::regex_match(line, m, status)) {
            const uint32_t base = m[2] == "ERROR" ? 0x80000000u : 0u;
            header.statuses.push_back({m[1], base + static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))});
        } else if (statusSection && std::regex_match(line, m, listed)) {
            header.listedCodes.push_back({static_cast<int32_t>(std::stol(m[1])),
                                          static_cast<uint32_t>(std::stoul(m[2], nullptr, 16))});
        } else if (std::regex_search(line, named)) {
            header.malformed.push_back(line);
        }
    }
    return header;
}

}  // namespace publicheader
