# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit Windows with the MinGW-w64 compiler (Debian's
# g++-mingw-w64-x86-64-posix). Tests built with it run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model gives the tests std::thread and std::mutex.
find_program(CMAKE_C_COMPILER NAMES ${KORVANE_MINGW_TRIPLE}-gcc-posix ${KORVANE_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVANE_MINGW_TRIPLE}-g++-posix ${KORVANE_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVANE_MINGW_TRIPLE}-windres)
find_program(CMAKE_DLLTOOL NAMES ${KORVANE_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${KORVANE_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The Scicos headers are plain C shared by every platform; they live with the
# build machine's Scilab, outside the MinGW root.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# CTest and test discovery run the Windows programs through Wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KORVANE_WINE NAMES wine)
  if(KORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE})
  endif()
endif()
