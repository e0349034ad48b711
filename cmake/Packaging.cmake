# `make package`: a Debian package laid out as an operator expects, built by CPack's DEB
# generator from the release tree. The destinations are relative to the package root "/".
set(doc usr/share/doc/tallisk)

install(TARGETS tallisk RUNTIME DESTINATION usr/bin)
# Writes `out` from the file `in` (relative to the source tree) with each "from|to" pair replaced;
# a pair that finds nothing stops the configuration, so the copy never silently drifts.
function(tallisk_packaged_copy in out)
  set(source ${PROJECT_SOURCE_DIR}/${in})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  foreach(pair IN LISTS ARGN)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${in} has no \"${from}\" to replace in its packaged copy")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

# The template unit, for a provider with several consoles: `tallisk@name` reads
# /etc/tallisk/name.env and keeps a state directory of its own. Made from the plain unit, so the
# two never drift apart.
tallisk_packaged_copy(deploy/tallisk.service ${CMAKE_BINARY_DIR}/debian/tallisk@.service
  "Description=Tallisk:|Description=Tallisk %i:"
  "EnvironmentFile=/etc/tallisk/tallisk.env|EnvironmentFile=/etc/tallisk/%i.env"
  "StateDirectory=tallisk
|StateDirectory=tallisk-%i
"
  "WorkingDirectory=/var/lib/tallisk
|WorkingDirectory=/var/lib/tallisk-%i
")
# The rules' test, next to the rules it tests.
tallisk_packaged_copy(tests/ops/alerts_test.yml ${CMAKE_BINARY_DIR}/debian/alerts_test.yml
  "../../deploy/alerts.yml|alerts.yml")
install(FILES ${PROJECT_SOURCE_DIR}/deploy/tallisk.service ${CMAKE_BINARY_DIR}/debian/tallisk@.service
        DESTINATION lib/systemd/system)
# The template of the settings file. postinst copies it to /etc/tallisk/tallisk.env (root, 0600:
# it will hold the console password) only when that is missing; the package never owns the live
# file, so a changed template never stops an unattended upgrade with a question.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/tallisk.env DESTINATION usr/share/tallisk)
# The README is the reference (settings, metrics, operation); alerts_test.yml is the rules' own
# test, for `promtool test rules` after a local change to them.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus.yml ${PROJECT_SOURCE_DIR}/deploy/alerts.yml
              ${PROJECT_SOURCE_DIR}/deploy/grafana-dashboard.json
              ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_SOURCE_DIR}/README.md
              ${CMAKE_BINARY_DIR}/debian/alerts_test.yml
        DESTINATION ${doc})

# Debian wants the changelog gzip-compressed without a time stamp, naming the package's version.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallisk)
set(CPACK_PACKAGE_VERSION ${TALLISK_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_CONTACT "Tallisk maintainers <tallisk@example.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Prometheus exporter for Veeam Service Provider Console job status")
# The summary is the synopsis; CPack indents these lines as the extended description.
set(CPACK_PACKAGE_DESCRIPTION
    "Tallisk signs in to a Veeam Service Provider Console (REST API v3), keeps its
backup-job and organisation inventories in memory on timers and serves
Prometheus the number of enabled jobs per tenant and job status, with
freshness metrics of its own. Scrapes never reach the console.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tallisk_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Service life cycle in the manner of dh_installsystemd: disabled until configured, restarted on
# upgrade, stopped on removal, forgotten on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/prerm ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
