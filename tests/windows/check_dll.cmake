# SPDX-License-Identifier: BSD-3-Clause
# Reads korvane.dll's export and import tables with objdump and fails unless
# it exports exactly the interface, takes the host's functions from
# scicos.dll, the kernel32, Winsock and SetupAPI functions the backends are
# written against, and needs no DLL but the system's and the host's.
#   cmake -DOBJDUMP=... -DDLL=.../korvane.dll -P check_dll.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REGEX REPLACE "\r?\n" ";" lines "${dump}")

set(exports "")
set(section "")
set(dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^\tDLL Name: (.+)$")
    set(section imports)
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls ${dll})
    set(imports_${dll} "")
  elseif(line STREQUAL "")
    set(section "")
  # The name is the last column; binutils 2.40 (Debian 12) writes
  # "[   0] name" and "vma<TAB>hint  name", 2.44 (Debian 13) adds ordinal and
  # hint columns: "[   0] +base[   1]  0000 name", "vma  <none>  hint  name".
  elseif(section STREQUAL "exports" AND line MATCHES "^\t\\[ *[0-9]+\\] (.* )?([^ ]+)$")
    list(APPEND exports ${CMAKE_MATCH_2})
  elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-f]+[\t ].*  ([^ \t]+)$")
    list(APPEND imports_${dll} ${CMAKE_MATCH_1})
  endif()
endforeach()

set(failures "")
set(interface SerialFIFOInit SerialFIFORead SerialFIFOWrite TaskCyclic TaskCyclicc TaskEnd
    TaskStart base64comm_crc binarysource_getlength binarysource_getnextbase64
    binarysource_init binarysource_putnextbase64 korvane_close_all korvane_close_all_scilab
    korvane_fnc korvane_list_ports korvane_list_ports_scilab)
list(SORT interface)
list(SORT exports)
if(NOT exports STREQUAL interface)
  list(APPEND failures "exports are [${exports}], expected exactly [${interface}]")
endif()

set(host scicos_free scicos_malloc Coserror scicos_print set_block_error)
list(SORT host)
set(from_host "${imports_scicos.dll}")
list(SORT from_host)
if(NOT from_host STREQUAL host)
  list(APPEND failures "imports from scicos.dll are [${from_host}], expected [${host}]")
endif()

foreach(fn CreateFileA SetupComm GetCommConfig SetCommConfig SetCommTimeouts WriteFile
           FlushFileBuffers ReadFile CloseHandle CreateThread ResumeThread GetCurrentThread
           SetThreadPriority WaitForMultipleObjects Sleep)
  if(NOT fn IN_LIST imports_kernel32.dll)
    list(APPEND failures "${fn} is not imported from KERNEL32.dll")
  endif()
endforeach()
foreach(fn WSAStartup socket connect send recv closesocket WSAEventSelect WSAEnumNetworkEvents
           WSACreateEvent setsockopt getaddrinfo)
  if(NOT fn IN_LIST imports_ws2_32.dll)
    list(APPEND failures "${fn} is not imported from WS2_32.dll")
  endif()
endforeach()
foreach(fn SetupDiGetClassDevsA SetupDiEnumDeviceInfo SetupDiGetDeviceRegistryPropertyA SetupDiGetDeviceInstanceIdA
           SetupDiOpenDevRegKey SetupDiDestroyDeviceInfoList)
  if(NOT fn IN_LIST imports_setupapi.dll)
    list(APPEND failures "${fn} is not imported from SETUPAPI.dll")
  endif()
endforeach()
foreach(fn listen accept)
  if(fn IN_LIST imports_ws2_32.dll)
    list(APPEND failures "${fn} is imported: the block opens no listening socket")
  endif()
endforeach()
if("ExitProcess" IN_LIST imports_kernel32.dll)
  list(APPEND failures "ExitProcess is imported: the library must not end the host's process")
endif()

foreach(d IN LISTS dlls)
  if(NOT d MATCHES "^(kernel32|msvcrt|ws2_32|setupapi|advapi32|scicos)\\.dll$")
    list(APPEND failures "needs ${d} (only kernel32.dll, msvcrt.dll, ws2_32.dll and scicos.dll may be needed)")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "korvane.dll:\n  ${text}")
endif()
message(STATUS "korvane.dll exports [${exports}]; needs [${dlls}]")
