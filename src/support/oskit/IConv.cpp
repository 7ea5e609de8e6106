/*
 * Converts wide text with iconv into a buffer the caller owns, restarting after each character
 * that had to be replaced. It writes no terminator, so the caller keeps room for one.
 */
#include "support/oskit/IConv.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "support/oskit/InvalidLocale.h"

namespace qx::oskit::osdep {

void IConv::convert(const wchar_t* first, const wchar_t* last, char*& cursor, char* outputEnd,
                    const char* targetCharset) {
    iconv_t converter = iconv_open(targetCharset, "wchar_t");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw exception::InvalidLocale(__FILE__, __LINE__);
    }
    // iconv's interface takes the input as non-const; it does not write it.
    char* input = reinterpret_cast<char*>(const_cast<wchar_t*>(first));
    // iconv counts bytes, not characters: three 4-byte wide characters make 12.
    std::size_t inputLeft = static_cast<std::size_t>(last - first) * sizeof(wchar_t);
    std::size_t outputLeft = static_cast<std::size_t>(outputEnd - cursor);
    // iconv itself advances both pointers and both counts, so after a failure they stand at the
    // character it stopped on.
    while (inputLeft != 0 && outputLeft != 0) {
        if (iconv(converter, &input, &inputLeft, &cursor, &outputLeft) != static_cast<std::size_t>(-1)) {
            break;
        }
        if (inputLeft == 0 || outputLeft == 0) {
            break;
        }
        // The character the target lacks becomes one "?".
        *cursor++ = '?';
        // The "?" was written without iconv, so its byte is counted here by hand.
        --outputLeft;
        if (inputLeft < sizeof(wchar_t)) {
            break;
        }
        input += sizeof(wchar_t);
        inputLeft -= sizeof(wchar_t);
    }
    iconv_close(converter);
}

}  // namespace qx::oskit::osdep
