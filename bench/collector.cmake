add_executable(collector_bench ${CMAKE_CURRENT_LIST_DIR}/collector_bench.cpp)
target_link_libraries(collector_bench PRIVATE tallisk::app benchmark::benchmark)
