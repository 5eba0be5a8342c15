# Win32 code built against Wine's implementation of the platform (winelib).
#
# The Windows user-interface layers (platform/mfc, framework/, plugin/) are
# compiled with wineg++ and their resources with wrc; the results run under
# wine64. CMake's own compiler stays the native one, so these targets are
# custom commands:
#
#   vela_winelib_library(NAME SOURCES ... [INCLUDES ...] [DEFINES ...] [LIBS ...])
#       a static archive of winelib objects; LIBS (other winelib libraries,
#       native targets or -l flags) are passed on to whatever links it.
#   vela_winelib_executable(NAME SOURCES ... [RESOURCES x.rc ...] [INCLUDES ...]
#                           [DEFINES ...] [LIBS ...] [RC_INCLUDES ...] [RC_DEPENDS files...]
#                           [DEPENDS targets...])
#       NAME.exe.so in the binary folder; LIBS as above.
#   vela_winelib_dll(NAME SOURCES ... [EXPORTS name.spec] [RESOURCES ...] ...)
#       NAME.dll.so in the binary folder, exporting what the exports file lists
#       (winebuild's format, "@ stdcall NAME(ptr)" lines);
#       other arguments as for vela_winelib_executable.
#   vela_winelib_test(NAME EXE [XVFB] [ENVIRONMENT ...] [ARGS ...] [RESOURCE_LOCK ...] [LABEL ...])
#       a ctest test running NAME.exe.so under wine64 in the Wine prefix and
#       on the X server of the fixture "wine" (cmake/wine_fixture.sh); XVFB
#       marks tests that need the display (skipped without Xvfb);
#       LC_ALL=de_DE.UTF-8 and the like in ENVIRONMENT choose the system
#       locale from the locales the fixture builds.
#
# VELA_WINELIB is ON when the tools are found; without them every function
# above does nothing, so callers need no test of their own.

find_program(VELA_WINEGXX wineg++ PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELA_WINEGXX wineg++)
find_program(VELA_WRC wrc PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELA_WRC wrc)
find_program(VELA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELA_WINE64 wine64)
find_program(VELA_WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELA_WINESERVER wineserver)
find_program(VELA_XVFB Xvfb)

# The Windows build compiles the same code with its own compilers.
if(NOT WIN32 AND VELA_WINEGXX AND VELA_WRC AND VELA_WINE64)
  set(VELA_WINELIB ON)
else()
  set(VELA_WINELIB OFF)
  if(NOT VELA_WINELIB_REPORTED)
    message(STATUS "Wine tools (wineg++, wrc, wine64) not found: the Win32 targets and their tests are skipped")
    set(VELA_WINELIB_REPORTED ON CACHE INTERNAL "")
  endif()
endif()

set(VELA_WINELIB_FLAGS -std=c++20 -fPIC -O2 -ffp-contract=off -Wall -Wextra -Wno-unused-parameter
    -fvisibility=hidden -DNOMINMAX)
set(VELA_WINE_STATE ${CMAKE_BINARY_DIR}/wine)

# Include folders and flags of the LIBS entries that are CMake targets.
function(_vela_winelib_collect out_includes out_links)
  set(includes "")
  set(links "")
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      get_target_property(kind ${lib} VELA_WINELIB_ARCHIVE)
      if(kind)
        list(APPEND links ${kind})
        get_target_property(inc ${lib} VELA_WINELIB_INCLUDES)
        get_target_property(sub ${lib} VELA_WINELIB_LIBS)
        list(APPEND includes ${inc})
        if(sub)
          _vela_winelib_collect(sub_inc sub_links ${sub})
          list(APPEND includes ${sub_inc})
          list(APPEND links ${sub_links})
        endif()
      else()
        list(APPEND links $<TARGET_FILE:${lib}>)
        list(APPEND includes $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
      endif()
    else()
      list(APPEND links ${lib})
    endif()
  endforeach()
  set(${out_includes} ${includes} PARENT_SCOPE)
  set(${out_links} ${links} PARENT_SCOPE)
endfunction()

function(_vela_winelib_objects out name sources includes defines deps)
  set(objects "")
  set(flags ${VELA_WINELIB_FLAGS})
  foreach(inc ${includes})
    list(APPEND flags "-I${inc}")
  endforeach()
  foreach(def ${defines})
    list(APPEND flags "-D${def}")
  endforeach()
  foreach(src ${sources})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" stem ${rel})
    string(REPLACE ".." "up" stem ${stem})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${VELA_WINEGXX} ${flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${deps}
      DEPFILE ${obj}.d
      COMMENT "wineg++ ${rel}"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

function(vela_winelib_library name)
  if(NOT VELA_WINELIB)
    return()
  endif()
  cmake_parse_arguments(W "" "" "SOURCES;INCLUDES;DEFINES;LIBS" ${ARGN})
  _vela_winelib_collect(lib_includes lib_links ${W_LIBS})
  set(own_includes "")
  foreach(inc ${W_INCLUDES})
    get_filename_component(abs ${inc} ABSOLUTE)
    list(APPEND own_includes ${abs})
  endforeach()
  set(native_deps "")
  foreach(lib ${W_LIBS})
    if(TARGET ${lib})
      list(APPEND native_deps ${lib})
    endif()
  endforeach()
  _vela_winelib_objects(objects ${name} "${W_SOURCES}" "${own_includes};${lib_includes}" "${W_DEFINES}" "${native_deps}")
  set(archive ${CMAKE_BINARY_DIR}/lib/lib${name}.a)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${CMAKE_AR} qcs ${archive} ${objects}
    DEPENDS ${objects}
    COMMENT "winelib archive lib${name}.a" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${archive})
  if(native_deps)
    add_dependencies(${name} ${native_deps})
  endif()
  set_target_properties(${name} PROPERTIES VELA_WINELIB_ARCHIVE ${archive}
                                           VELA_WINELIB_INCLUDES "${own_includes}"
                                           VELA_WINELIB_LIBS "${W_LIBS}")
endfunction()

function(vela_winelib_executable name)
  _vela_winelib_module(${name} exe ${ARGN})
endfunction()

function(vela_winelib_dll name)
  _vela_winelib_module(${name} dll ${ARGN})
endfunction()

# A program (kind exe) or a DLL (kind dll, exports listed in EXPORTS).
function(_vela_winelib_module name kind)
  if(NOT VELA_WINELIB)
    return()
  endif()
  cmake_parse_arguments(W "" "EXPORTS" "SOURCES;RESOURCES;INCLUDES;DEFINES;LIBS;RC_DEPENDS;RC_INCLUDES;DEPENDS" ${ARGN})
  _vela_winelib_collect(lib_includes lib_links ${W_LIBS})
  set(own_includes "")
  foreach(inc ${W_INCLUDES})
    get_filename_component(abs ${inc} ABSOLUTE)
    list(APPEND own_includes ${abs})
  endforeach()
  set(deps "")
  set(archives "")
  foreach(lib ${W_LIBS})
    if(TARGET ${lib})
      list(APPEND deps ${lib})
      get_target_property(a ${lib} VELA_WINELIB_ARCHIVE)
      if(a)
        list(APPEND archives ${a})
      endif()
    endif()
  endforeach()
  _vela_winelib_objects(objects ${name} "${W_SOURCES}" "${own_includes};${lib_includes}" "${W_DEFINES}" "${deps}")
  set(resources "")
  foreach(rc ${W_RESOURCES})
    get_filename_component(abs ${rc} ABSOLUTE)
    get_filename_component(rc_dir ${abs} DIRECTORY)
    get_filename_component(stem ${rc} NAME_WE)
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${stem}.res)
    set(rc_flags -I${rc_dir} -I${CMAKE_CURRENT_BINARY_DIR})
    foreach(inc ${own_includes} ${W_RC_INCLUDES})
      list(APPEND rc_flags -I${inc})
    endforeach()
    # wrc writes no dependency file: a script depends on the scripts beside it.
    file(GLOB neighbours ${rc_dir}/*.rc ${rc_dir}/*.h)
    add_custom_command(OUTPUT ${res}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir
      COMMAND ${VELA_WRC} ${rc_flags} ${abs} -o ${res}
      DEPENDS ${abs} ${neighbours} ${W_RC_DEPENDS}
      COMMENT "wrc ${stem}.rc" VERBATIM)
    list(APPEND resources ${res})
  endforeach()
  set(exe ${CMAKE_BINARY_DIR}/bin/${name}.${kind}.so)
  set(link_flags "")
  set(exports "")
  if(kind STREQUAL "dll")
    set(link_flags -shared)
    if(W_EXPORTS)
      get_filename_component(exports ${W_EXPORTS} ABSOLUTE)
    else()
      # No exports: an empty list of them.
      set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${name}.spec)
      file(WRITE ${exports} "")
    endif()
  endif()
  add_custom_command(OUTPUT ${exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
    COMMAND ${VELA_WINEGXX} ${link_flags} -o ${CMAKE_BINARY_DIR}/bin/${name}.${kind} ${objects} ${resources} ${exports}
            ${lib_links} -luser32 -lgdi32 -ladvapi32 -lcomctl32 -lshell32 -lole32 -loleaut32
            -lversion -luuid -lpthread
    DEPENDS ${objects} ${resources} ${archives} ${deps} ${exports}
    COMMENT "winelib link ${name}.${kind}.so"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  if(deps OR W_DEPENDS)
    add_dependencies(${name} ${deps} ${W_DEPENDS})
  endif()
  set_target_properties(${name} PROPERTIES VELA_WINELIB_EXE ${exe})
endfunction()

# The Wine prefix (and one X server for every test) is made once per test
# run, in the build tree; every winelib test requires it, so the prefix's
# start-up cost is paid once.
function(_vela_wine_fixture)
  get_property(done GLOBAL PROPERTY VELA_WINE_FIXTURE)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY VELA_WINE_FIXTURE ON)
  set(script ${PROJECT_SOURCE_DIR}/cmake/wine_fixture.sh)
  add_test(NAME wine_setup COMMAND sh ${script} setup ${VELA_WINE_STATE} ${VELA_WINE64} ${VELA_WINESERVER} ${VELA_XVFB})
  add_test(NAME wine_cleanup COMMAND sh ${script} cleanup ${VELA_WINE_STATE} ${VELA_WINE64} ${VELA_WINESERVER})
  set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine LABELS framework TIMEOUT 300)
  set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine LABELS framework TIMEOUT 60)
endfunction()

function(vela_winelib_test name exe_target)
  if(NOT VELA_WINELIB)
    return()
  endif()
  cmake_parse_arguments(W "XVFB" "LABEL" "ENVIRONMENT;ARGS;RESOURCE_LOCK" ${ARGN})
  if(W_XVFB AND NOT VELA_XVFB)
    message(STATUS "Xvfb not found: ${name} is skipped")
    return()
  endif()
  _vela_wine_fixture()
  get_target_property(exe ${exe_target} VELA_WINELIB_EXE)
  if(NOT W_LABEL)
    set(W_LABEL framework)
  endif()
  add_test(NAME ${name}
           COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/wine_fixture.sh run ${VELA_WINE_STATE} ${VELA_WINE64} ${exe} ${W_ARGS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS ${W_LABEL} TIMEOUT 300
                                          WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(W_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${W_ENVIRONMENT}")
  endif()
  if(W_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${W_RESOURCE_LOCK}")
  endif()
endfunction()
