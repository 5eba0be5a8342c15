# Installs the Windows build into a fresh folder and checks the plug-in's
# layout and its registry file byte for byte:
#   cmake -DBUILD=build-win32 -DOUT=folder -P check_install.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f Plugins/velaplug.dll Shared/velastream.dll Shared/velacodec.dll Shared/TalviaIPP.dll velaplug-shared.reg)
  if(NOT EXISTS ${OUT}/${f})
    message(FATAL_ERROR "${f} is not installed")
  endif()
endforeach()
# The value in the native and in the 32-bit view of the machine's keys.
string(CONCAT expected "Windows Registry Editor Version 5.00\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmor\\Shared]\r\n\"Lib\"=\"C:\\\\Program Files\\\\Brenmor\\\\Shared\"\r\n"
                      "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brenmor\\Shared]\r\n\"Lib\"=\"C:\\\\Program Files\\\\Brenmor\\\\Shared\"\r\n")
file(WRITE ${OUT}.expected.reg "${expected}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/velaplug-shared.reg ${OUT}.expected.reg RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  file(READ ${OUT}/velaplug-shared.reg reg)
  message(FATAL_ERROR "velaplug-shared.reg differs:\n${reg}")
endif()
