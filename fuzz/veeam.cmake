tallisk_add_fuzzer(veeam_decode_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/veeam_decode_fuzzer.cpp
  LIBS tallisk::veeam_records simdjson::simdjson
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/veeam)
