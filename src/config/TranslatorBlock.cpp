/*
 * Writes the translator block into a status's JSON, either step by step through the position
 * functions or from items gathered in a TranslatorBlock. Opening leaves the position inside
 * "ordered_data", each item function writes one complete object there, and closing returns to the
 * top level. Each call takes the position the one before returned, so the order of calls is the
 * order in the JSON.
 */
#include "config/TranslatorBlock.h"

namespace qxjsonconfig {

namespace {

// A missing text is written as "NULL", the library's way of naming a
// missing pointer, instead of ending the block there.
const char* textOrNull(const char* text) { return text != nullptr ? text : "NULL"; }

// Leaves the item's object open, so that the caller can add "value" and "value_type"; the caller
// must then end it, or the next item would land inside this one.
WriterPosition addUsageHead(WriterPosition position, const char* kind) {
    position.at = lumo_beginObject(position.at, nullptr, position.grower);
    position.at = lumo_addString(position.at, "type", "usage", position.grower);
    position.at = lumo_addString(position.at, "usage", textOrNull(kind), position.grower);
    return position;
}

}  // namespace

WriterPosition openTranslatorOrderedData(qxerr_Status* status, const char* translatorName) {
    // The grower carries the same status the position points into, so a write that needs more room
    // grows that record.
    WriterPosition position{qxerr_reserveJson(status, 2), {qxerr_growJsonCallback, status}};
    position.at = lumo_addString(position.at, "translator", textOrNull(translatorName), position.grower);
    position.at = lumo_beginObject(position.at, "translator_info", position.grower);
    position.at = lumo_addString(position.at, "is_debug", "0", position.grower);
    position.at = lumo_addInt(position.at, "version", 1, position.grower);
    position.at = lumo_beginArray(position.at, "ordered_data", position.grower);
    return position;
}

WriterPosition addCommentItem(WriterPosition position, const char* comment) {
    position.at = lumo_beginObject(position.at, nullptr, position.grower);
    position.at = lumo_addString(position.at, "type", "comment", position.grower);
    position.at = lumo_addString(position.at, "comment", textOrNull(comment), position.grower);
    position.at = lumo_endContainer(position.at);
    return position;
}

WriterPosition addStringUsageItem(WriterPosition position, const char* kind, const char* text) {
    position = addUsageHead(position, kind);
    position.at = lumo_addString(position.at, "value", textOrNull(text), position.grower);
    position.at = lumo_addString(position.at, "value_type", "string", position.grower);
    position.at = lumo_endContainer(position.at);
    return position;
}

WriterPosition addUint32UsageItem(WriterPosition position, const char* kind, uint32_t value) {
    position = addUsageHead(position, kind);
    position.at = lumo_addUInt(position.at, "value", value, position.grower);
    position.at = lumo_addString(position.at, "value_type", "uint32_t", position.grower);
    position.at = lumo_endContainer(position.at);
    return position;
}

WriterPosition closeTranslatorOrderedData(WriterPosition position) {
    // The inner call ends the "ordered_data" array, the outer one the "translator_info" object;
    // "translator" is a plain member and needs no end.
    position.at = lumo_endContainer(lumo_endContainer(position.at));
    return position;
}

TranslatorBlock& TranslatorBlock::comment(const char* text) noexcept {
    // A comment has no usage kind, so its text travels in the item's name, where the writing loop
    // reads it.
    return append({Kind::comment, text, nullptr, 0});
}

TranslatorBlock& TranslatorBlock::stringUsage(const char* kind, const char* text) noexcept {
    return append({Kind::stringUsage, kind, text, 0});
}

TranslatorBlock& TranslatorBlock::uint32Usage(const char* kind, uint32_t value) noexcept {
    return append({Kind::uint32Usage, kind, nullptr, value});
}

TranslatorBlock& TranslatorBlock::append(const Item& item) noexcept {
    // Eight items fill places 0 to 7; a ninth finds count_ at 8 and is dropped without a sign to
    // the caller, while the chain goes on.
    if (count_ < kMaxItems) {
        items_[count_++] = item;
    }
    return *this;
}

// Only reads the items, so the texts they point to must still be alive here, not just when they
// were appended. A block without items still writes its head, with an empty "ordered_data". A
// position that has become NULL does not stop the loop: the remaining writes do nothing and NULL
// is returned.
char* TranslatorBlock::operator()(qxerr_Status* status) const noexcept {
    WriterPosition position = openTranslatorOrderedData(status, kTranslatorName);
    for (std::size_t i = 0; i < count_; ++i) {
        const Item& item = items_[i];
        switch (item.kind) {
        case Kind::comment: position = addCommentItem(position, item.name); break;
        case Kind::stringUsage: position = addStringUsageItem(position, item.name, item.text); break;
        case Kind::uint32Usage: position = addUint32UsageItem(position, item.name, item.value); break;
        }
    }
    return closeTranslatorOrderedData(position).at;
}

}  // namespace qxjsonconfig
