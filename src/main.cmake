add_library(tallisk_app init.cpp vars.cpp routines.cpp start.cpp collector.cpp refresh_status.cpp)
target_sources(tallisk_app PRIVATE console_metrics.cpp)
target_include_directories(tallisk_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tallisk_app PUBLIC tallisk_log tallisk_util tallisk_dotenv tallisk_veeam
                                         tallisk_metrics tallisk_http)

add_executable(tallisk main.cpp)
target_link_libraries(tallisk PRIVATE tallisk_app)
# The binary lands at the top of the build tree: build/tallisk for the release preset.
set_target_properties(tallisk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
