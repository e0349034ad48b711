# The HTTP server under load (bench/http_load.sh drives it with wrk) and the router's dispatch.
add_executable(http_bench_server ${CMAKE_CURRENT_LIST_DIR}/http_bench_server.cpp)
target_link_libraries(http_bench_server PRIVATE tallisk::http)

add_executable(http_router_bench ${CMAKE_CURRENT_LIST_DIR}/http_router_bench.cpp)
target_link_libraries(http_router_bench PRIVATE tallisk::http benchmark::benchmark)

# A basic-auth check with bcrypt, then remembered.
add_executable(basic_auth_bench ${CMAKE_CURRENT_LIST_DIR}/basic_auth_bench.cpp)
target_link_libraries(basic_auth_bench PRIVATE tallisk::http benchmark::benchmark)

# The floor the scrape figures are read against (bench/floor.py).
add_executable(floor_server ${CMAKE_CURRENT_LIST_DIR}/floor_server.cpp)
target_link_libraries(floor_server PRIVATE Boost::headers Threads::Threads)
