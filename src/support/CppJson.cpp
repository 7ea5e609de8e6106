/*
 * Keeps each cJSON tree with one holder at a time, null standing for no tree.
 */
#include "support/CppJson.h"

#include "support/Raise.h"
#include "support/cJSONUtils.h"

using cJSONUtils::jsonErrorsInvalidJSON;

CppJson::CppJson(const char* text)
{
    item_ = text != nullptr ? cJSON_Parse(text) : nullptr;
    if (item_ == nullptr) {
        TAMSA_RAISE_AS(nullptr, jsonErrorsInvalidJSON).raise();
    }
}

// Parsing stops at the first NUL, so text after an embedded one is ignored.
CppJson::CppJson(const std::string& text) : CppJson(text.c_str()) {}

CppJson& CppJson::operator=(CppJson&& other) noexcept
{
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

CppJson::~CppJson()
{
    cJSON_Delete(item_);
}

void CppJson::reset(cJSON* item) noexcept
{
    // Deleting first would leave item_ pointing at a freed tree.
    if (item == item_) {
        return;
    }
    cJSON_Delete(item_);
    item_ = item;
}

cJSON* CppJson::release() noexcept
{
    cJSON* item = item_;
    item_ = nullptr;
    return item;
}
