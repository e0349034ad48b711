tallisk_add_fuzzer(authorization_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/authorization_fuzzer.cpp
  LIBS tallisk_http
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/authorization)
