/*
 * Keeps a nonzero handle with one owning Item: copying duplicates it, moving leaves 0 behind, and
 * the destructor closes what remains.
 */
#include "config/vpxi/Item.h"

namespace qxvpxi {

Item::Item(VPXILibrary* library, qxvpxi_Handle handle) noexcept : library_(library), handle_(handle) {}

Item::Item(const Item& other)
    : library_(other.library_),
      handle_(other.handle_ == 0 ? 0 : call(other.library_, &VPXILibrary::duplicate, other.handle_)) {}

Item::Item(Item&& other) noexcept
    : library_(other.library_), handle_(std::exchange(other.handle_, 0)) {}

Item& Item::operator=(const Item& other) {
  if (this != &other) {
    // The duplicate is made before anything changes, so if that throws this item keeps its old
    // handle; after the swaps, copy closes the old one through its own library.
    Item copy(other);
    std::swap(library_, copy.library_);
    std::swap(handle_, copy.handle_);
  }
  return *this;
}

Item& Item::operator=(Item&& other) noexcept {
  if (this != &other) {
    // Takes over the current handle and closes it when this block ends.
    Item old(std::move(*this));
    library_ = other.library_;
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

Item::~Item() {
  if (handle_ != 0) library_->close(handle_);
}

uint32_t Item::getU32Attribute(uint32_t id) { return call(library_, &VPXILibrary::getU32Attribute, handle_, id); }

std::string Item::getStringAttribute(uint32_t id) {
  const char* text = call(library_, &VPXILibrary::getStringAttribute, handle_, id);
  // Building a std::string from a null pointer is undefined, so null becomes empty text.
  return text != nullptr ? std::string(text) : std::string();
}

std::vector<Item> Item::getItems(uint32_t kind) { return listItems<Item>(kind); }

qxvpxi_Handle Item::openContainingItem(uint32_t kind) const {
  return call(library_, &VPXILibrary::openContainingItem, handle_, kind);
}

}  // namespace qxvpxi
