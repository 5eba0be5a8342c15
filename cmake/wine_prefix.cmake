# Creates a fresh Wine prefix for one test run (cmake -P). A prefix left by an
# earlier run is removed first, so no registry value of an old run is seen.
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
if(EXISTS ${PREFIX})
  execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${PREFIX})
endif()
execute_process(COMMAND ${WINE64} wineboot --init RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot failed (${rc})")
endif()
# Wait for the prefix to be written completely before the tests start.
execute_process(COMMAND ${WINESERVER} -w)
if(NOT EXISTS ${PREFIX}/system.reg)
  message(FATAL_ERROR "no registry in ${PREFIX}")
endif()
# Unix locales for tests that run Wine under another system locale; built
# from the locale sources into the build tree (LOCPATH), not installed.
if(LOCALES)
  find_program(LOCALEDEF localedef)
  file(MAKE_DIRECTORY ${LOCALES})
  foreach(name de_DE de_CH ru_RU en_US fi_FI)
    if(LOCALEDEF AND NOT EXISTS ${LOCALES}/${name}.UTF-8)
      execute_process(COMMAND ${LOCALEDEF} -i ${name} -f UTF-8 ${LOCALES}/${name}.UTF-8 OUTPUT_QUIET ERROR_QUIET)
    endif()
  endforeach()
endif()
