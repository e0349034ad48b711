tallisk_add_fuzzer(dotenv_parse_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dotenv_parse_fuzzer.cpp
  LIBS tallisk::dotenv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dotenv)
