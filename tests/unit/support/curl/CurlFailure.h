// What a failing call of the HTTP client raised: its code and its detail,
// parsed, so that tests can look at single members.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/Exception.h"

namespace tamsa::test {

struct CurlFailure {
  int32_t code = 0;
  std::string text;
  std::shared_ptr<cJSON> detail;  // NULL when the text is not JSON

  const cJSON* debug() const {
    return detail ? cJSON_GetObjectItemCaseSensitive(detail.get(), "qxgwshared_debug") : nullptr;
  }
  const cJSON* debugMember(const char* name) const {
    const cJSON* object = debug();
    return object != nullptr ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
  }
  std::optional<std::string> debugString(const char* name) const {
    const cJSON* member = debugMember(name);
    if (!cJSON_IsString(member)) return std::nullopt;
    return std::string(member->valuestring);
  }
  std::optional<double> debugNumber(const char* name) const {
    const cJSON* member = debugMember(name);
    if (!cJSON_IsNumber(member)) return std::nullopt;
    return member->valuedouble;
  }
  std::string topString(const char* name) const {
    const cJSON* member = detail ? cJSON_GetObjectItemCaseSensitive(detail.get(), name) : nullptr;
    return cJSON_IsString(member) ? member->valuestring : "";
  }
};

// Runs the call; a raised qxerr::Exception is returned, anything else fails
// the test, and a call that returns gives nothing.
inline std::optional<CurlFailure> failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const qxerr::Exception& failure) {
    CurlFailure result;
    result.code = failure.code();
    result.text = failure.what();
    result.detail = std::shared_ptr<cJSON>(cJSON_Parse(result.text.c_str()), cJSON_Delete);
    return result;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected exception: " << other.what();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tamsa::test
