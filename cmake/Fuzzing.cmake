# tallisk_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>)
# A libFuzzer target, run by ctest through fuzz/run_fuzzer: a bounded search from its seed corpus
# once per build of it, a replay of what that search kept after.
# The fuzzers share the asan tree with the tests; `fuzzers` builds only them (`make test-fuzz`).
set(TALLISK_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under ctest")
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(tallisk_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # Coverage guides the fuzzer through the code under test only: the fuzzer's own sources and
  # the libraries of ours it names. The rest of the tree (the tests) is built without it, and at
  # -O0, which halves its compile; the code under fuzzing keeps -O1, since a fuzzer runs for a
  # fixed time and should try as many inputs as it can in it.
  set(fuzzed -fsanitize=fuzzer-no-link -O1)
  target_compile_options(${name} PRIVATE ${fuzzed})
  foreach(lib IN LISTS F_LIBS)
    if(lib MATCHES "^tallisk::")
      get_target_property(target ${lib} ALIASED_TARGET)
      target_compile_options(${target} PRIVATE ${fuzzed})
      # The tree's precompiled header is built without coverage, which clang will not mix.
      set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/fuzz/run_fuzzer ${TALLISK_FUZZ_SECONDS} ${work}
                   $<TARGET_FILE:${name}> ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
