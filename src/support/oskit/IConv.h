#pragma once

namespace qx::oskit::osdep {

class IConv {
public:
    // Converts the wide range to the target character set ("" is the
    // current locale's) into [cursor, outputEnd), writing "?" for every
    // character the target lacks, and moves cursor past the output.
    // Throws qx::oskit::exception::InvalidLocale when the conversion is not
    // available.
    static void convert(const wchar_t* first, const wchar_t* last, char*& cursor, char* outputEnd,
                        const char* targetCharset);
};

}  // namespace qx::oskit::osdep
