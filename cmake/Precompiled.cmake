# Precompiled headers. Under the sanitizers about a third of a small translation unit's compile
# was parsing the standard library (and GoogleTest in a test); the asan tree now parses them
# once, in two headers that every library, tool and test of the tree reuses.
#
# A reused header has to be built with its users' language flags. The tree's global flags are
# the same for every target; -pthread is not (RE2's flags bring it), so every user gets it: it
# only defines _REENTRANT, which nothing here reads.
#
# The headers are included ahead of each source, so a forgotten #include of a standard header
# would not fail the asan tree; the g++ trees (below) still build without them.

# Only in the clang trees: with a precompiled header g++ 12 reports false -Wstringop-overflow
# positives inside libstdc++ in the optimised trees (metrics/gzip.cpp in the release tree), and
# parsing is too small a part of an -O2 compile there for it to pay.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

# ccache caches a compile that uses a precompiled header only when told to ignore the header's
# timestamps and __DATE__/__TIME__ (the trees share their cache, base_dir=/work).
# Depend mode: on a miss ccache takes the headers from the compiler's dependency file instead of
# running the preprocessor first. With an empty cache (a fresh clone) the asan tree built 19%
# slower through ccache than without it; in depend mode, 4%.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
                                  CCACHE_DEPEND=1 ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(tallisk_pch_std
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstring> <expected> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
  <string_view> <system_error> <thread> <unordered_map> <utility> <vector>)

# Without its build time in the header, a header built again from the same sources has the same
# bytes, so what was compiled against the old one stays in ccache: after `make clean`, 155 of the
# asan tree's 175 compiles missed the cache; now none does.
set(tallisk_pch_flags -pthread)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND tallisk_pch_flags -Xclang -fno-pch-timestamp)
endif()

add_library(tallisk_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
target_compile_options(tallisk_pch PRIVATE ${tallisk_pch_flags})
target_precompile_headers(tallisk_pch PRIVATE ${tallisk_pch_std})

# tallisk_use_pch(<target>...): the targets reuse the tree's standard-library header.
function(tallisk_use_pch)
  foreach(t IN LISTS ARGN)
    target_compile_options(${t} PRIVATE -pthread)
    target_precompile_headers(${t} REUSE_FROM tallisk_pch)
  endforeach()
endfunction()

if(TALLISK_TESTS)
  add_library(tallisk_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_compile_options(tallisk_test_pch PRIVATE ${tallisk_pch_flags})
  target_link_libraries(tallisk_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(tallisk_test_pch PRIVATE ${tallisk_pch_std} <filesystem> <fstream>
                            <gtest/gtest.h> <gmock/gmock.h>)
endif()

