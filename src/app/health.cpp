/*
 * Readiness is worked out afresh on each request by gathering the names of the inventories not yet
 * listed; no names left means 200.
 */
#include "app/health.h"

#include <string>

#include "veeam/inventory.h"

namespace tallisk::app {

http::Response HealthyHandler(const http::Request&) { return http::PlainText(200, "OK\n"); }

http::Response ReadyHandler(const store::Store& store, const http::Request&) {
  std::string waiting;
  for (veeam::Inventory inventory : veeam::kInventories) {
    if (store.refresh_results.Status(inventory).Listed()) continue;
    // No separator before the first name, so two waiting inventories read "a, b".
    waiting += waiting.empty() ? "" : ", ";
    waiting += veeam::InventoryName(inventory);
  }
  if (waiting.empty()) return http::PlainText(200, "OK\n");
  return http::PlainText(503, "Not ready: waiting for the first listing of " + waiting + "\n");
}

}  // namespace tallisk::app
