// Where the manager factory gets the manager of a host other than the
// local one.
#pragma once

#include <memory>
#include <string>

#include "tidex/ManagerInterface.h"

namespace tamsa {

std::unique_ptr<qxtidex::ManagerInterface> createRemoteManager(const std::string& host,
                                                               const std::string& devicePath);

} // namespace tamsa
