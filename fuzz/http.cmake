# The request-path fuzzers build the few sources they exercise, not the whole server.
set(http_src ${PROJECT_SOURCE_DIR}/src/http)
tallisk_add_fuzzer(http_target_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_target_fuzzer.cpp ${http_src}/target.cpp
          ${http_src}/clean_path.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/http_target)
tallisk_add_fuzzer(http_router_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_router_fuzzer.cpp ${http_src}/target.cpp
          ${http_src}/clean_path.cpp ${http_src}/router.cpp ${http_src}/message.cpp
  LIBS PkgConfig::RE2 Threads::Threads
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/http_router)
tallisk_add_fuzzer(metrics_negotiation_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_negotiation_fuzzer.cpp
          ${PROJECT_SOURCE_DIR}/src/metrics/negotiation.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/negotiation)
tallisk_add_fuzzer(authorization_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/authorization_fuzzer.cpp ${http_src}/authorization.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/authorization)
foreach(f http_target_fuzzer http_router_fuzzer metrics_negotiation_fuzzer authorization_fuzzer)
  target_include_directories(${f} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endforeach()
