// An item of the chassis-query library: the library (not owned) and one
// handle (owned, closed by the destructor). Copies hold a duplicated
// handle. Every call that takes a status gets a fresh one; a negative code
// is thrown as qxerr::Exception with the library's detail, a warning is
// dropped with its detail.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/vpxi/VPXILibrary.h"
#include "support/ThrowingStatus.h"

namespace qxvpxi {

class Item {
 public:
  // Takes ownership of the handle; 0 stands for none and is never closed.
  Item(VPXILibrary* library, qxvpxi_Handle handle) noexcept;
  // A null handle stays null; any other is duplicated.
  Item(const Item& other);
  Item(Item&& other) noexcept;
  Item& operator=(const Item& other);
  Item& operator=(Item&& other) noexcept;
  virtual ~Item();

  virtual uint32_t getU32Attribute(uint32_t id);
  // The text is copied at once: the library keeps it only until the next
  // call on the same handle.
  virtual std::string getStringAttribute(uint32_t id);
  virtual std::vector<Item> getItems(uint32_t kind);

  VPXILibrary* library() const noexcept { return library_; }
  qxvpxi_Handle handle() const noexcept { return handle_; }

 protected:
  template <class Result, class... Params, class... Args>
  static Result call(VPXILibrary* library, Result (VPXILibrary::*entry)(Params...), Args&&... args) {
    qxerr::ThrowingStatus status;
    return (library->*entry)(std::forward<Args>(args)..., &status);
  }

  // The handle of the chassis (1) or slot (2) that holds this item.
  qxvpxi_Handle openContainingItem(uint32_t kind) const;

  // The items of one of this item's containers, each wrapped in a T. The
  // container is destroyed whatever happens; on a failure the items
  // already collected are closed as the exception leaves.
  template <class T>
  std::vector<T> listItems(uint32_t kind) const;

 private:
  // Destroys a container at the end of a listing.
  class ContainerGuard {
   public:
    ContainerGuard(VPXILibrary* library, qxvpxi_Container container) noexcept
        : library_(library), container_(container) {}
    ContainerGuard(const ContainerGuard&) = delete;
    ContainerGuard& operator=(const ContainerGuard&) = delete;
    ~ContainerGuard() { library_->destroyItemContainer(container_); }

   private:
    VPXILibrary* library_;
    qxvpxi_Container container_;
  };

  VPXILibrary* library_;
  qxvpxi_Handle handle_;
};

template <class T>
std::vector<T> Item::listItems(uint32_t kind) const {
  const qxvpxi_Container container = call(library_, &VPXILibrary::getItemContainer, handle_, kind);
  const ContainerGuard guard(library_, container);
  std::vector<T> items;
  qxvpxi_IteratorValue iterator = call(library_, &VPXILibrary::ItemIterator_begin, container);
  for (;;) {
    const qxvpxi_IteratorValue end = call(library_, &VPXILibrary::ItemIterator_end, container);
    if (iterator == end) break;
    // The wrapper closes the handle it was given; the list keeps a copy.
    const T item(library_, call(library_, &VPXILibrary::ItemIterator_nextItem, container, &iterator));
    items.push_back(item);
  }
  return items;
}

}  // namespace qxvpxi
