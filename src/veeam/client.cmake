# The console client: shared transport, access tokens, authenticated paged listing.
add_library(tallisk_veeam
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_wipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/redirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_caches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handshake_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_observer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getVBRJobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getVBOJobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getVBROrganizations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getVBOOrganizations.cpp)
target_include_directories(tallisk_veeam PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tallisk_veeam
  PUBLIC tallisk_veeam_records tallisk_log OpenSSL::SSL
  PRIVATE CURL::libcurl Threads::Threads)
