# tallisk_add_test(<name> SOURCES ... LIBS ... [CONCURRENT])
# One GoogleTest executable per unit. CONCURRENT tests are also built and run under
# ThreadSanitizer by `make test` (target `concurrency_tests`, ctest label `concurrency`).
if(NOT TARGET concurrency_tests)
  add_custom_target(concurrency_tests)
endif()
function(tallisk_add_test name)
  cmake_parse_arguments(T "CONCURRENT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # One label each: a list would not survive gtest_discover_tests' property passing.
  set(label unit)
  if(T_CONCURRENT)
    set(label concurrency)
    add_dependencies(concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
