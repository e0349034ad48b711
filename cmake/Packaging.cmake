# `make package`: a Debian package laid out as an operator expects, built by CPack's DEB
# generator from the release tree. The destinations are relative to the package root "/".
set(doc usr/share/doc/tallisk)

install(TARGETS tallisk RUNTIME DESTINATION usr/bin)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/tallisk.service DESTINATION lib/systemd/system)
# The template of the settings file. postinst copies it to /etc/tallisk/tallisk.env (root, 0600:
# it will hold the console password) only when that is missing; the package never owns the live
# file, so a changed template never stops an unattended upgrade with a question.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/tallisk.env DESTINATION usr/share/tallisk)
install(FILES ${PROJECT_SOURCE_DIR}/deploy/prometheus.yml ${PROJECT_SOURCE_DIR}/deploy/alerts.yml
              ${PROJECT_SOURCE_DIR}/deploy/grafana-dashboard.json
              ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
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
