add_library(tallisk_app init.cpp vars.cpp compact_records.cpp caches.cpp routines.cpp job_join.cpp
                        collector.cpp job_collector.cpp refresh_status.cpp freshness_collector.cpp
                        console_metrics.cpp health.cpp routes.cpp start.cpp)
target_include_directories(tallisk_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tallisk_app PUBLIC tallisk_log tallisk_util tallisk_dotenv tallisk_veeam
                                         tallisk_metrics tallisk_http)

# --version and --help; nothing else of the service is linked into its test.
add_library(tallisk_cli cli.cpp)
target_include_directories(tallisk_cli PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(tallisk_cli PRIVATE TALLISK_VERSION="${TALLISK_VERSION}"
                                               TALLISK_COMMIT="${TALLISK_COMMIT}")

add_executable(tallisk main.cpp)
target_link_libraries(tallisk PRIVATE tallisk_cli tallisk_app)
# The binary lands at the top of the build tree: build/tallisk for the release preset.
set_target_properties(tallisk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
