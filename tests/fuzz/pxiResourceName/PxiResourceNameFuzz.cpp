// The PXI resource-name parser over arbitrary bytes: it returns one of its
// three results, an accepted name satisfies every range of its form, and
// the canonical text of an accepted name parses to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/PxiResourceName.h"

namespace {

using qxjsonconfig::PxiResourceName;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Prints only the fields that the form carries: form 0 with bus 2, device 31, function 7 gives
// "PXI0::2-31.7::INSTR". The longest text is form 4's, 6 characters of prefix and at most 239 of
// path list, so 320 bytes hold it with its terminator. Upper and lower case are mixed across the
// forms, so the parser has to take both.
std::string canonical(const PxiResourceName& r) {
    char text[320];
    switch (r.form) {
    case 0: std::snprintf(text, sizeof text, "PXI0::%u-%u.%u::INSTR", r.bus, r.device, r.function); break;
    case 1: std::snprintf(text, sizeof text, "PXI%u::%u::%u", r.bus, r.device, r.function); break;
    case 2: std::snprintf(text, sizeof text, "pxi0::chassis%d::slot%d::func%u", r.chassis, r.slot, r.function); break;
    case 3: std::snprintf(text, sizeof text, "PCI0::CHASSIS%d::SLOT%d::INDEX%u", r.chassis, r.slot, r.index); break;
    case 4: std::snprintf(text, sizeof text, "PXI0::%s", r.pathList.c_str()); break;
    case 5: std::snprintf(text, sizeof text, "PXI0::MEMACC"); break;
    // Only form 6 gets here, as the caller has already checked that the form lies in 0 to 6.
    default: std::snprintf(text, sizeof text, "PXI0::%d::BACKPLANE", r.chassis); break;
    }
    return text;
}

// Fields that the form's text leaves out are compared too, such as the index in form 2, so both
// parses must give them the same value.
bool same(const PxiResourceName& a, const PxiResourceName& b) {
    return a.interfaceType == b.interfaceType && a.boardNumber == b.boardNumber && a.form == b.form &&
           a.bus == b.bus && a.device == b.device && a.function == b.function && a.chassis == b.chassis &&
           a.slot == b.slot && a.index == b.index && a.pathList == b.pathList;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PxiResourceName record;
    const int32_t status = qxjsonconfig::parsePxiResourceName(reinterpret_cast<const char*>(data), size, record);
    check(status == 0 || status == qxjsonconfig::kPxiInvalidResourceName ||
          status == qxjsonconfig::kPxiInterfaceNotConfigured);
    // The record is looked at only after a status of 0; a refused name promises nothing about it.
    if (status != 0) {
        return 0;
    }
    check(record.interfaceType == 5 && record.boardNumber == 0);
    check(record.form >= 0 && record.form <= 6);
    check(record.bus <= 255 && record.device <= 31 && record.function <= 7);
    if (record.form == 2 || record.form == 3 || record.form == 6) {
        check(record.chassis > 0);
    }
    if (record.form == 2 || record.form == 3) {
        check(record.slot >= 1 && record.slot <= 18);
    }
    if (record.form == 4) {
        // "1,2.3" would meet these conditions, while "12" would fail for want of a comma.
        check(!record.pathList.empty() && record.pathList.size() <= 239 &&
              record.pathList.find(',') != std::string::npos &&
              record.pathList.find_first_not_of("0123456789,.") == std::string::npos);
    } else {
        check(record.pathList.empty());
    }
    // The function is left out of this check because form 2 carries one.
    if (record.form >= 2) {
        check(record.bus == 0 && record.device == 0);
    }

    // The input may spell the same name differently, so the two records are compared and not the
    // texts.
    const std::string text = canonical(record);
    PxiResourceName again;
    check(qxjsonconfig::parsePxiResourceName(text.data(), text.size(), again) == 0);
    check(same(record, again));
    return 0;
}
