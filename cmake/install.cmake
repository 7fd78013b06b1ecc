# Installation: the tools, the static libraries with their headers, pkg-config files, a CMake
# package (find_package(trelvo) gives trelvo::trelvo and trelvo::vintu), man pages and bash
# completion.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TRELVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/trelvo)

# A build without tests may leave trelvo_plot out (no cairo); its page and completion go with it.
if(TARGET trelvo_plot)
    set(TRELVO_TOOLS combine_trelvo trelvo_info trelvo_plot)
else()
    set(TRELVO_TOOLS combine_trelvo trelvo_info)
endif()
# Likewise trelvo_mseed, where libmseed is missing.
if(TARGET trelvo_mseed)
    list(APPEND TRELVO_TOOLS trelvo_mseed)
endif()
# And trelvo_archive, where cairo is missing (its plans run the combine_trelvo beside it).
if(TARGET trelvo_archive)
    list(APPEND TRELVO_TOOLS trelvo_archive)
endif()
# And trelvo_serve, where Boost, SQLite or nlohmann-json is missing; its page goes with it.
if(TARGET trelvo_serve)
    list(APPEND TRELVO_TOOLS trelvo_serve)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/trelvo_serve/page/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/trelvo/serve)
endif()
install(TARGETS ${TRELVO_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The targets name include/ as their installed include directory themselves.
install(TARGETS trelvo vintu EXPORT trelvoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libtrelvo/trelvo.h ${PROJECT_SOURCE_DIR}/libvintu/include/vintu.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT trelvoTargets NAMESPACE trelvo:: DESTINATION ${TRELVO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/trelvoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/install/trelvoConfig.cmake
    INSTALL_DESTINATION ${TRELVO_CMAKE_DIR})
# 0.x versions: only the same minor version promises the same interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/trelvoConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/trelvoConfig.cmake
    ${PROJECT_BINARY_DIR}/install/trelvoConfigVersion.cmake
    DESTINATION ${TRELVO_CMAKE_DIR})

# pkg-config files find the prefix from where they lie, so that `cmake --install --prefix`
# (and DESTDIR) may choose it after configuration.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(TRELVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH relative_prefix "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" relative_prefix "${relative_prefix}")
    set(TRELVO_PC_PREFIX "\${pcfiledir}/${relative_prefix}")
endif()
foreach(pc trelvo vintu)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/install/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/install/${pc}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

foreach(tool ${TRELVO_TOOLS})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${tool}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/man/trelvo.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# bash-completion loads a command's completion from a file named after the command.
foreach(tool ${TRELVO_TOOLS})
    install(FILES ${PROJECT_SOURCE_DIR}/completion/trelvo.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool})
endforeach()
