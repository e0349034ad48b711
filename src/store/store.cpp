/*
 * Turns a list id known only at run time into its typed cache's entry count.
 */
#include "store/store.h"

namespace tallisk::store {

std::size_t Store::CachedRecords(veeam::Inventory inventory) const {
  return veeam::VisitInventory(inventory,
                               [this](auto list) { return CacheOf<list.value>(*this).Size(); });
}

}  // namespace tallisk::store
