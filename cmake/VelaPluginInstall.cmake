# The plug-in's installation (Windows build), laid out as a host expects it:
#   Plugins/velaplug.dll      the plug-in folder the host loads plug-ins from
#   Shared/velastream.dll, velacodec.dll, TalviaIPP.dll   the shared folder
#   velaplug-shared.reg       the registry value that names the shared folder
# VELA_SHARED_FOLDER is that folder as the target machine sees it.
if(NOT (WIN32 AND TARGET velaplug))
  return()
endif()
set(VELA_SHARED_FOLDER "C:\\Program Files\\Brenmor\\Shared" CACHE STRING
    "The shared folder on the target machine, written into velaplug-shared.reg")
install(TARGETS velaplug RUNTIME DESTINATION Plugins LIBRARY DESTINATION Plugins)
foreach(lib velastream velacodec TalviaIPP)
  if(TARGET ${lib})
    install(FILES $<TARGET_FILE:${lib}> DESTINATION Shared)
  endif()
endforeach()
# The value goes into both views of the machine's software keys: on 64-bit
# Windows the 32-bit plug-in reads the WOW6432Node one, while a double-click
# imports the file with the 64-bit registry editor, which writes the native
# one. (A 32-bit editor puts both into the 32-bit view; 32-bit Windows, which
# has no second view, keeps an unused key.)
string(REPLACE "\\" "\\\\" reg_value "${VELA_SHARED_FOLDER}")
set(reg_text "Windows Registry Editor Version 5.00\r\n")
foreach(key "SOFTWARE\\Brenmor\\Shared" "SOFTWARE\\WOW6432Node\\Brenmor\\Shared")
  string(APPEND reg_text "\r\n[HKEY_LOCAL_MACHINE\\${key}]\r\n\"Lib\"=\"${reg_value}\"\r\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/velaplug-shared.reg "${reg_text}")
install(FILES ${CMAKE_BINARY_DIR}/velaplug-shared.reg DESTINATION .)
