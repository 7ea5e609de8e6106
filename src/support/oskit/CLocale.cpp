// The process-wide "C" locale object of the OS layer, made at load time and
// released at exit.
#include <clocale>
#include <locale.h>

namespace qx::oskit {

namespace {

class CLocale {
public:
    CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {}
    ~CLocale() {
        if (locale_ != static_cast<locale_t>(0)) {
            freelocale(locale_);
        }
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    locale_t locale_;
};

const CLocale cLocale;

}  // namespace

}  // namespace qx::oskit
