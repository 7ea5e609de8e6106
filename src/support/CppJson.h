#pragma once

// Owning holder of one cJSON tree.

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

class CppJson {
public:
    CppJson() noexcept = default;
    explicit CppJson(std::nullptr_t) noexcept {}
    // Parses the text; invalid JSON raises -52005.
    explicit CppJson(const char* text);
    explicit CppJson(const std::string& text);
    // Adopts the tree.
    explicit CppJson(cJSON* item) noexcept : item_(item) {}

    CppJson(CppJson&& other) noexcept : item_(other.release()) {}
    CppJson& operator=(CppJson&& other) noexcept;
    CppJson(const CppJson&) = delete;
    CppJson& operator=(const CppJson&) = delete;

    ~CppJson();

    // Deletes the held tree and holds the new one.
    void reset(cJSON* item = nullptr) noexcept;
    // Hands the tree to the caller and holds nothing.
    cJSON* release() noexcept;
    cJSON* get() const noexcept { return item_; }

private:
    cJSON* item_ = nullptr;
};
