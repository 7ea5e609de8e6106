/*
 * Gives the abstract library interface its out-of-line virtual destructor, defaulted here.
 */
#include "support/mero/MeroLibInterface.h"

namespace qxmeroapi::dynlib {

MeroLibInterface::~MeroLibInterface() = default;

}  // namespace qxmeroapi::dynlib
