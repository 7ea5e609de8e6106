#pragma once

// The translator block: the structured detail that the configuration code
// adds to its failures so that a configuration front end can render them.
// Its members sit at the top level of a status's JSON, after the members of
// the error record:
//
//   "translator": "vclator_tamsa",
//   "translator_info": {"is_debug": "0", "version": 1, "ordered_data": [items]}
//
// with the items in the order they were appended:
//
//   {"type": "comment", "comment": text}
//   {"type": "usage", "usage": kind, "value": text, "value_type": "string"}
//   {"type": "usage", "usage": kind, "value": n, "value_type": "uint32_t"}
//
// A raising site hands the block to the builder of support/Raise.h, with no
// debug object; "internal_error" may follow it:
//
//   TAMSA_RAISE_AS(nullptr, qxkoreerr_objectNameCollision)
//       .writeTopLevel(qxjsonconfig::TranslatorBlock().stringUsage(qxjsonconfig::kUsageTypeToken, token))
//       .raise();
//
//   TAMSA_RAISE_AS(nullptr, nQXKORES100::tStatus::kEndOfData)
//       .writeTopLevel(qxjsonconfig::TranslatorBlock().comment("Failed to read file"))
//       .errnoError(error)
//       .raise();
//
// The position functions write the same block into a C-level status
// record step by step. None of them allocates besides growing the record,
// and none throws: once a write did not fit the position is NULL and every
// later write at it does nothing.

#include <cstddef>
#include <cstdint>

#include "support/lumo.h"
#include "support/qxerr.h"

namespace qxjsonconfig {

// The component that renders the configuration's failures.
inline constexpr char kTranslatorName[] = "vclator_tamsa";

// Usage kinds.
inline constexpr char kUsageTypeFilePath[] = "kUsageTypeFilePath";
inline constexpr char kUsageTypeToken[] = "kUsageTypeToken";
inline constexpr char kUsageTypeFileVersion[] = "kUsageTypeFileVersion";
inline constexpr char kUsageTypeSupportedVersion[] = "kUsageTypeSupportedVersion";
inline constexpr char kUsageTypeOldestCompatibleVersion[] = "kUsageTypeOldestCompatibleVersion";

// A writer position inside a status's JSON, with the grower of that status.
struct WriterPosition {
    char* at;
    lumo_Grower grower;
};

// Appends "translator" and "translator_info" to the top level of the
// status's JSON and returns the position inside the empty "ordered_data"
// array. When the JSON cannot be reserved the position is NULL.
WriterPosition openTranslatorOrderedData(qxerr_Status* status, const char* translatorName);

// Each appends one item at a position inside "ordered_data" and returns the
// position after it, still inside the array.
WriterPosition addCommentItem(WriterPosition position, const char* comment);
WriterPosition addStringUsageItem(WriterPosition position, const char* kind, const char* text);
WriterPosition addUint32UsageItem(WriterPosition position, const char* kind, uint32_t value);

// Steps out of "ordered_data" and "translator_info": the returned position
// is at the top level, where "internal_error" or other members may follow.
WriterPosition closeTranslatorOrderedData(WriterPosition position);

// One failure's block, gathered at a raising site and written by the
// builder's writeTopLevel. The texts are not copied: they must outlive the
// raising expression, which a temporary std::string's c_str() does.
class TranslatorBlock {
public:
    static constexpr std::size_t kMaxItems = 8;

    // Items beyond kMaxItems are not written; no failure needs that many.
    TranslatorBlock& comment(const char* text) noexcept;
    TranslatorBlock& stringUsage(const char* kind, const char* text) noexcept;
    TranslatorBlock& uint32Usage(const char* kind, uint32_t value) noexcept;

    // Writes the whole block at the end of the status's top level; returns
    // the position after it there, or NULL when it did not fit.
    char* operator()(qxerr_Status* status) const noexcept;

private:
    enum class Kind { comment, stringUsage, uint32Usage };
    struct Item {
        Kind kind;
        const char* name;  // the usage kind, or the comment's text
        const char* text;
        uint32_t value;
    };
    TranslatorBlock& append(const Item& item) noexcept;

    Item items_[kMaxItems] = {};
    std::size_t count_ = 0;
};

}  // namespace qxjsonconfig
