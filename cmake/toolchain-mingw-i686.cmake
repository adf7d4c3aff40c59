# The 32-bit Windows build: i686 PE32 programs from Debian's MinGW-w64 with the POSIX thread
# model (package g++-mingw-w64-i686-posix), tested under wine.
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLET i686-w64-mingw32)
# The -posix names pin the thread model whatever the alternatives point to.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Headers and libraries only from the target's root, programs only from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)

# SSE2 arithmetic, as on every other target: with the x87 default a double keeps 80-bit
# precision until it is stored, so the same value compares differently depending on where the
# compiler spilled it (a time read twice could go backwards).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# No libstdc++-6.dll, libgcc_s_dw2-1.dll or libwinpthread-1.dll beside the programs: -static
# makes the linker take every runtime library's archive, winpthread's included (the narrower
# -static-libgcc -static-libstdc++ still leaves winpthread a DLL).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest runs the programs through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
