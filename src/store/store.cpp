#include "store/store.h"

namespace tallisk::store {

std::size_t Store::CachedRecords(Inventory inventory) const {
  return VisitInventory(inventory, [this](auto list) { return CacheOf<list.value>(*this).Size(); });
}

}  // namespace tallisk::store
