# What `cmake --install` puts in place: the three programs, their manual
# pages, the stack library with the platform library it needs and their
# public headers, a pkg-config file and a CMake package (find_package(ZepNet)
# gives the imported target ZepNet::zepnet).
include(CMakePackageConfigHelpers)

set(ZEPNET_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/zepnet)
set(ZEPNET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZepNet)

foreach(program daytime mailvac yakline)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/man/daytime.1 ${PROJECT_SOURCE_DIR}/man/mailvac.1
              ${PROJECT_SOURCE_DIR}/man/yakline.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/zepnet.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The programs' header zepnet.h, with the shared records and the settings
# record it includes from the stack root (core/records.h, config/settings.h);
# the platform's headers go beside it for programs that use the host
# services or the driver interface themselves.
set_target_properties(zepnet_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS zepnet zepnet_platform EXPORT ZepNetTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/stack/zepnet.h ${PROJECT_BINARY_DIR}/generated/zepnet_version.h
        DESTINATION ${ZEPNET_INCLUDE_SUBDIR}/stack)
install(FILES ${PROJECT_SOURCE_DIR}/stack/core/records.h
        DESTINATION ${ZEPNET_INCLUDE_SUBDIR}/stack/core)
install(FILES ${PROJECT_SOURCE_DIR}/stack/config/settings.h
        DESTINATION ${ZEPNET_INCLUDE_SUBDIR}/stack/config)
install(FILES ${PROJECT_SOURCE_DIR}/platform/pktdrv.h ${PROJECT_SOURCE_DIR}/platform/host.h
        DESTINATION ${ZEPNET_INCLUDE_SUBDIR}/platform)

install(EXPORT ZepNetTargets NAMESPACE ZepNet:: DESTINATION ${ZEPNET_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZepNetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/ZepNetConfig.cmake INSTALL_DESTINATION ${ZEPNET_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/ZepNetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/ZepNetConfig.cmake
              ${PROJECT_BINARY_DIR}/generated/ZepNetConfigVersion.cmake
        DESTINATION ${ZEPNET_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so an installed
# tree can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH ZEPNET_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zepnet.pc.in ${PROJECT_BINARY_DIR}/generated/zepnet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/zepnet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
