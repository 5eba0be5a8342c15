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
string(REPLACE "\\" "\\\\" reg_value "${VELA_SHARED_FOLDER}")
file(WRITE ${CMAKE_BINARY_DIR}/velaplug-shared.reg
     "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmor\\Shared]\r\n\"Lib\"=\"${reg_value}\"\r\n")
install(FILES ${CMAKE_BINARY_DIR}/velaplug-shared.reg DESTINATION .)
