# Fails unless the Windows executable EXE starts when copied alone onto a user's machine of its
# architecture: it imports only DLLs that every Windows installation has, it is of the file
# format FORMAT (pei-i386 or pei-x86-64, as objdump names them), it is large address aware (a
# 32-bit one gets 4 GiB instead of 2 on a 64-bit Windows; 64-bit ones are so by default), and
# its manifest names the processor architecture ARCHITECTURE (x86 or amd64), since Windows
# refuses to start an executable whose manifest names another. Run as a test:
#   cmake -DOBJDUMP=<objdump> -DEXE=<file.exe> -DFORMAT=<format> -DARCHITECTURE=<arch>
#         -P CheckWindowsImports.cmake
# quenipor_check_windows_imports(<target>) in WindowsResources.cmake adds that test.
cmake_minimum_required(VERSION 3.25)

set(system_dlls
  advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll dwmapi.dll gdi32.dll
  gdiplus.dll imm32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll
  rstrtmgr.dll shcore.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll winmm.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()

# The machine type, as the header's file format line tells it ("file format pei-i386").
if(NOT dump MATCHES "file format ([a-z0-9-]+)")
  message(FATAL_ERROR "${EXE}: no file format in the output of ${OBJDUMP} -p")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL FORMAT)
  message(FATAL_ERROR "${EXE} is ${CMAKE_MATCH_1}, not ${FORMAT}")
endif()
message(STATUS "file format ${CMAKE_MATCH_1}")

# The header's characteristics: "Characteristics 0x122" followed by one flag name a line.
if(NOT dump MATCHES "Characteristics (0x[0-9a-fA-F]+)")
  message(FATAL_ERROR "${EXE}: no Characteristics in the output of ${OBJDUMP} -p")
endif()
math(EXPR large_address_aware "${CMAKE_MATCH_1} & 0x20")
message(STATUS "Characteristics ${CMAKE_MATCH_1}")
if(large_address_aware EQUAL 0)
  message(FATAL_ERROR "${EXE} is not large address aware (Characteristics ${CMAKE_MATCH_1})")
endif()

# The manifest is stored as text in the resources. Its only concrete processorArchitecture is
# the program's own (the common controls dependency says "*").
file(STRINGS ${EXE} manifest_lines REGEX "processorArchitecture=\"[^\"*]+\"")
if(NOT manifest_lines)
  message(FATAL_ERROR "${EXE}: no manifest naming a processor architecture")
endif()
foreach(line IN LISTS manifest_lines)
  string(REGEX MATCH "processorArchitecture=\"([^\"*]+)\"" found "${line}")
  if(NOT CMAKE_MATCH_1 STREQUAL ARCHITECTURE)
    message(FATAL_ERROR "${EXE}: the manifest names processorArchitecture \"${CMAKE_MATCH_1}\", not \"${ARCHITECTURE}\"")
  endif()
  message(STATUS "manifest processorArchitecture=\"${CMAKE_MATCH_1}\"")
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${EXE}: no imported DLL found; is it a Windows executable?")
endif()
set(foreign "")
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
    list(APPEND foreign ${dll})
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} imports DLLs that Windows does not ship: ${foreign}")
endif()
