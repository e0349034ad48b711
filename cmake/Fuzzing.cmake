# tallisk_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>)
# A libFuzzer target, run by ctest for a bounded time from its seed corpus.
# The fuzzers share the asan tree with the tests; `fuzzers` builds only them (`make test-fuzz`).
set(TALLISK_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under ctest")
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(tallisk_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${TALLISK_FUZZ_SECONDS} -rss_limit_mb=2048
                   -print_final_stats=1 ${work} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
