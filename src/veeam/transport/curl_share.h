#pragma once

#include <curl/curl.h>

// The DNS cache and the TLS session cache, shared by every transfer of the process, so that a
// listing does not resolve the console's name and negotiate a fresh session on every page.
//
// Synchronisation: libcurl calls the lock callbacks around each use; one mutex per kind of data.
// The share handle is created once and never destroyed (its users live as long as the process).
namespace tallisk::veeam::transport {

// The share handle to give every easy handle; null when libcurl could not set it up.
CURLSH* CurlShare();

}  // namespace tallisk::veeam::transport
