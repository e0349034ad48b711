# tallisk_add_test(<name> SOURCES ... LIBS ... [CONCURRENT] [COST <seconds>])
# One GoogleTest executable per unit. CONCURRENT tests are also built and run under
# ThreadSanitizer by `make test` (target `concurrency_tests`, ctest label `concurrency`).
# COST, about the longest of its tests' seconds, makes ctest start them first in a fresh tree (it
# has no timings of its own yet there), so a long test does not start last and run alone.
if(NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()
function(tallisk_add_test name)
  cmake_parse_arguments(T "CONCURRENT" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM tallisk_test_pch)
  # One label each: a list would not survive gtest_discover_tests' property passing.
  set(label unit)
  if(T_CONCURRENT)
    set(label concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  set(cost)
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} ${cost} DISCOVERY_TIMEOUT 60)
endfunction()
