# Install rules: the deliverables into bin/ and lib/, their public headers into
# include/, a pkg-config file per library and one CMake package (velacodec)
# whose imported targets are vela::velacodec, vela::TalviaIPP, vela::aacdlib
# and vela::velastream.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/velacodec)
set(VELA_EXPORTED_TARGETS)

# Shared libraries carry a versioned SONAME (libX.so.1); the unversioned name
# stays as a link in the build tree and the install tree.
foreach(lib velacodec TalviaIPP velastream)
  if(TARGET ${lib})
    # $ORIGIN: an installed library finds its siblings (libTalviaIPP.so.1) at link and run time.
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                            INSTALL_RPATH "$ORIGIN")
    list(APPEND VELA_EXPORTED_TARGETS ${lib})
  endif()
endforeach()
# The decoder library installs as a static archive with the two archives it needs.
foreach(lib aacdlib aacdlib_fft aac_tables)
  if(TARGET ${lib})
    list(APPEND VELA_EXPORTED_TARGETS ${lib})
  endif()
endforeach()

# A C program linking the static decoder needs the C++ run time.
if(TARGET aacdlib_fft)
  target_link_libraries(aacdlib_fft INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)
endif()

# velastream links its internals privately, so it has no public include path of
# its own: its one header's folder is named here, for consumers that link only it.
if(TARGET velastream)
  target_include_directories(velastream INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/stream/include>)
endif()

# Exported include paths: the source folder while building, include/ once installed.
foreach(lib ${VELA_EXPORTED_TARGETS})
  get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set(wrapped)
    foreach(d ${dirs})
      if(d MATCHES "^\\$<")
        list(APPEND wrapped "${d}")
      else()
        list(APPEND wrapped "$<BUILD_INTERFACE:${d}>")
      endif()
    endforeach()
    list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
    set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
  endif()
endforeach()

install(TARGETS ${VELA_EXPORTED_TARGETS} EXPORT velacodecTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET veladec)
  install(TARGETS veladec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET velacodec)
  install(FILES codec_api/include/velacodec.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY codec_api/include/velacodec DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET aacdlib)
  install(FILES decoder/include/aacdlib.h decoder/include/aacdlib_fft.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET velastream AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/stream/include)
  install(DIRECTORY stream/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(EXPORT velacodecTargets NAMESPACE vela:: DESTINATION ${VELA_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/velacodecConfig.cmake.in
  ${CMAKE_BINARY_DIR}/velacodecConfig.cmake INSTALL_DESTINATION ${VELA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/velacodecConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/velacodecConfig.cmake ${CMAKE_BINARY_DIR}/velacodecConfigVersion.cmake
        DESTINATION ${VELA_INSTALL_CMAKEDIR})

# pkg-config: one file per library.
# The files find their prefix from where they stand (pkg-config's pcfiledir), so
# `cmake --install --prefix P` gives correct files for any P.
file(RELATIVE_PATH VELA_PC_TO_PREFIX /vela_root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /vela_root)
function(vela_pkgconfig name description libs requires)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION "${description}")
  set(PC_LIBS "${libs}")
  set(PC_REQUIRES "${requires}")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/vela.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
if(TARGET velacodec)
  vela_pkgconfig(velacodec "AAC encoding, decoding, MP4 muxing and MP4 tag editing" "-lvelacodec" "")
endif()
if(TARGET TalviaIPP)
  vela_pkgconfig(TalviaIPP "Vector signal-processing primitives" "-lTalviaIPP" "")
endif()
if(TARGET aacdlib)
  vela_pkgconfig(aacdlib "AAC decoder library (static)" "-laacdlib -laacdlib_fft -laac_tables -lstdc++ -lm" "")
endif()
if(TARGET velastream)
  vela_pkgconfig(velastream "Frame-by-frame AAC stream encoder" "-lvelastream" "")
endif()

# The plug-in folder, the shared folder and their registry value (Windows build).
include(${CMAKE_CURRENT_LIST_DIR}/VelaPluginInstall.cmake)
