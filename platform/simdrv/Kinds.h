// The model kinds of this library. The registry registers them itself when
// it is first used: a program's own load-time initialisers may open a file
// (and so read the scenario) before this library's static initialisers ran.
#pragma once

#include "simdrv/simdrv.h"

namespace simdrv {

std::shared_ptr<Model> makeRemoteCallDevice(const std::vector<std::string>& options, std::string& error);
std::shared_ptr<Model> makePxie220tDevice(const std::vector<std::string>& options, std::string& error);
std::shared_ptr<Model> makePxi410Device(const std::vector<std::string>& options, std::string& error);

// Appends a segment to the input signal of a 410 terminal file, as
// sim_410_signal does; false when the model is no such file.
bool signalPxi410Terminal(Model* model, uint64_t first, uint64_t period, uint32_t count, uint32_t edge);

}  // namespace simdrv
