#pragma once

// The run-time model members every model provider writes.

#include <cstdint>

struct cJSON;

namespace tamsacfx {

// Sets or replaces "model_name" and then "model_name_number".
void provideModel(cJSON* runtime, const char* name, int32_t number);

}  // namespace tamsacfx
