# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# Used for Allegro itself and for the player, so both see the same compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
