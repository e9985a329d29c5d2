# The Debian package (cpack -G DEB, from a Release build: scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sockskit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KIT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console programs that prove a SOCKS v5 server works")
set(CPACK_PACKAGE_DESCRIPTION
    "tovarek is an FTP client that reaches its server directly or through a
SOCKS v5 server: CONNECT for the control connection, BIND for every data
connection. pelmint pings directly (with a file capability, as any user)
or through the SOCKS server's UDP relay. quorlin posts a control request
to the running SOCKS server. sockscheck checks any SOCKS v5 server, check
by check. socksload measures a SOCKS v5 server's capacity: sessions a
second, latency percentiles per phase, and how it refuses when full.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libedit2, the C and C++ runtimes from the programs themselves; setcap for the postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The probe endpoint's unit, and an example of the configuration it reads
# from /etc/sockscheck/exporter.yml (the administrator's file, never ours).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sockscheck-exporter.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/exporter.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
include(CPack)
