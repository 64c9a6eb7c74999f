# Cross-compiles for 64-bit Windows with Debian's MinGW-w64, and runs the
# built programs under Wine (ctest and try_run):
#
#   cmake -S <source> -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
#
# The posix thread model, for std::thread and std::mutex (Debian's package
# g++-mingw-w64-x86-64-posix). Programs link everything statically, so they
# run from their folder alone, without MinGW's runtime DLLs beside them.
# Boost's headers and GoogleTest come from Debian's Linux packages, through
# cmake/mingw_packages.cmake (see there).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORDIVEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORDIVEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORDIVEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORDIVEX_MINGW_TRIPLET}-windres)

# Libraries and headers from the MinGW tree only, never the Linux ones;
# programs (code generators and the like) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORDIVEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later: declares the interfaces of that version
# (TaskDialogIndirect, the known-folder API) and quiets Asio's reminder.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Winsock for every program (Asio needs both), then the libraries CMake
# links by default for MinGW.
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-lws2_32 -lmswsock -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
    CACHE STRING "Libraries linked into every C++ program and DLL")

# ctest runs the programs under Wine through tests/windows/wine_run.sh,
# which keeps a Wine prefix in the build folder (see DEVELOPERS.md).
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine_run.sh --prefix ${CMAKE_BINARY_DIR}/wineprefix)
