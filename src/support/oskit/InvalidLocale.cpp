/*
 * Supplies the text and code of the error IConv::convert throws when iconv_open fails.
 */
#include "support/oskit/InvalidLocale.h"

namespace qx::oskit::exception {

const char* InvalidLocale::what() const noexcept { return "Invalid locale"; }

int32_t InvalidLocale::getCode() const noexcept { return static_cast<int32_t>(0x8ABC7024u); }

}  // namespace qx::oskit::exception
