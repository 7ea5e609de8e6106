// The devices the route manager knows and the terminals each of them has.
// A device is known when a test added it, or when the machine's device
// configuration gives it an alias; its model (the configuration's device
// id) decides its terminals. A reference to any other device, or to a
// terminal its device lacks, names nothing the manager could route.
// A manager that knows no device at all (no configuration on the machine,
// none added) is one a test set up without a chassis: it takes every
// reference of the right form.
#include <cjson/cJSON.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "RouteManagerModel.h"

namespace qxmeroapi_sim {

const char* const RouteManagerModel::kMachineConfiguration = "/var/lib/tamsa/tamsa.config";

namespace {

constexpr size_t kConfigurationLimit = size_t{1} << 20;

void addNumbered(RouteManagerModel::Terminals& terminals, const std::string& stem, int first, int last) {
  for (int n = first; n <= last; ++n) terminals.insert(RouteManagerModel::lowerAscii(stem + std::to_string(n)));
}

void addNamed(RouteManagerModel::Terminals& terminals, std::initializer_list<const char*> names) {
  for (const char* name : names) terminals.insert(RouteManagerModel::lowerAscii(name));
}

RouteManagerModel::Terminals timingCard(bool withStarLines) {
  RouteManagerModel::Terminals terminals;
  addNumbered(terminals, "PFI", 0, 2);
  addNumbered(terminals, "PXI_Trig", 0, 7);
  if (withStarLines) addNumbered(terminals, "PXI_Star", 0, 12);
  addNamed(terminals, {"FLOAT", "PXI_Clk10", "PXI_Clk10_In"});
  return terminals;
}

RouteManagerModel::Terminals clockRouter() {
  RouteManagerModel::Terminals terminals;
  addNamed(terminals, {"FLOAT"});
  addNumbered(terminals, "PXI_Trig", 0, 7);
  addNumbered(terminals, "PFI", 0, 5);
  addNamed(terminals, {"PFI_LVDS0", "PFI_LVDS0_CrossPointOutput", "PFI_LVDS1", "PFI_LVDS1_CrossPointOutput",
                       "PFI_LVDS2", "PFI_LVDS2_CrossPointOutput"});
  addNumbered(terminals, "PXI_Star", 0, 16);
  addNumbered(terminals, "PXIe_DStarB", 0, 16);
  addNumbered(terminals, "PXIe_DStarC", 0, 16);
  addNamed(terminals, {"PXIe_DStarB", "PXIe_DStarC", "SourceAMux1", "SourceAMux2", "SourceBMux1", "SourceBMux2",
                       "DStarASourceA", "DStarASourceB"});
  addNumbered(terminals, "Bank", 0, 3);
  addNamed(terminals, {"PXIe_DStarA0_3", "PXIe_DStarA4_7", "PXIe_DStarA8_11", "PXIe_DStarA12_16",
                       "ClkGenHighSpeed", "_ClkGenHighSpeed", "ClkGenHighSpeedFanout", "ClkGenLowSpeed",
                       "FpgaDivider"});
  addNumbered(terminals, "PXIe_DStarA", 0, 16);
  addNamed(terminals, {"GlobalSoftwareTrigger", "SyncClkFullSpeed", "SyncClkDivided1", "SyncClkDivided2", "ClkIn",
                       "_ClkIn", "ClkOut", "ClkOutHS", "ClkOutLS", "ClkOut_CrossPointOutput", "PXI_Clk10",
                       "PXIe_Clk100", "DDS", "Oscillator", "_Oscillator", "_Oscillator_Dummy", "Ground",
                       "FrequencyMeasurement", "_FrontSyncClk", "_RearSyncClk", "PXI_Clk10_In"});
  return terminals;
}

// The model of a device id of the configuration, "" for none the manager routes.
std::string modelOf(double deviceId) {
  if (deviceId == 0x5B51) return "410";
  if (deviceId == 0x5B52) return "410H";
  if (deviceId == 0x5A31 || deviceId == 0x5A32) return "220T";
  return "";
}

std::string readSmallFile(const char* path, bool& ok) {
  ok = false;
  std::string text;
  std::FILE* file = std::fopen(path, "rbe");
  if (file == nullptr) return text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < kConfigurationLimit) {
    text.append(chunk, got);
  }
  ok = std::ferror(file) == 0 && text.size() < kConfigurationLimit;
  std::fclose(file);
  return text;
}

}  // namespace

// The lists belong to the model, which lives as long as calls can reach it.
RouteManagerModel::ModelTerminals::ModelTerminals()
    : card(timingCard(true)), cardWithoutStars(timingCard(false)), router(clockRouter()) {}

const RouteManagerModel::Terminals* RouteManagerModel::modelTerminals(const std::string& model) const {
  if (model == "410") return &models.card;
  if (model == "410H") return &models.cardWithoutStars;
  if (model == "220T") return &models.router;
  return nullptr;
}

// The configuration is read again only when the file changed; one that
// cannot be read or parsed leaves what was read before.
const RouteManagerModel::Terminals* RouteManagerModel::deviceTerminals(const std::string& device) {
  const std::string key = lowerAscii(device);
  if (auto added = addedDevices.find(key); added != addedDevices.end()) return added->second;
  struct stat now {};
  const bool present = ::stat(kMachineConfiguration, &now) == 0;
  const bool changed = !machine.read || !present || now.st_dev != machine.device || now.st_ino != machine.inode ||
                       now.st_size != machine.size || now.st_mtim.tv_sec != machine.modified.tv_sec ||
                       now.st_mtim.tv_nsec != machine.modified.tv_nsec;
  if (!present) {
    machine = MachineDevices{};
  } else if (changed) {
    bool ok = false;
    const std::string text = readSmallFile(kMachineConfiguration, ok);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(ok ? cJSON_Parse(text.c_str()) : nullptr, &cJSON_Delete);
    const cJSON* devices = cJSON_GetObjectItem(root.get(), "devices");
    if (cJSON_IsObject(devices)) {
      machine.byName.clear();
      const cJSON* entry = nullptr;
      cJSON_ArrayForEach(entry, devices) {
        const cJSON* alias = cJSON_GetObjectItem(entry, "alias");
        const cJSON* id = cJSON_GetObjectItem(entry, "device_id");
        const Terminals* terminals = cJSON_IsNumber(id) ? modelTerminals(modelOf(id->valuedouble)) : nullptr;
        if (cJSON_IsString(alias) && terminals != nullptr) machine.byName[lowerAscii(alias->valuestring)] = terminals;
      }
      machine.read = true;
      machine.device = now.st_dev;
      machine.inode = now.st_ino;
      machine.size = now.st_size;
      machine.modified = now.st_mtim;
    }
  }
  auto found = machine.byName.find(key);
  return found != machine.byName.end() ? found->second : nullptr;
}

bool RouteManagerModel::knowsDevice(const std::string& device) {
  return deviceTerminals(device) != nullptr || (addedDevices.empty() && machine.byName.empty());
}

std::optional<Failure> RouteManagerModel::checkTerminal(const TerminalRef& terminal, const char* role) {
  const Terminals* terminals = deviceTerminals(terminal.device);
  if (terminals == nullptr && addedDevices.empty() && machine.byName.empty()) return std::nullopt;
  if (terminals == nullptr) return Failure{kTerminalInvalid, std::string(role) + " terminal of an unknown device"};
  if (terminals->count(lowerAscii(terminal.name)) == 0) {
    return Failure{kTerminalInvalid, std::string(role) + " terminal that its device lacks"};
  }
  return std::nullopt;
}

}  // namespace qxmeroapi_sim
