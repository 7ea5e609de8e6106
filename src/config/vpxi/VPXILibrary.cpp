/*
 * Defines the abstract interface's virtual destructor out of line.
 */
#include "config/vpxi/VPXILibrary.h"

namespace qxvpxi {

VPXILibrary::~VPXILibrary() = default;

}  // namespace qxvpxi
