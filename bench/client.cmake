# One full paged listing against the console simulator.
add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp)
target_link_libraries(client_bench PRIVATE tallisk::veeam tallisk_console_sim benchmark::benchmark)
