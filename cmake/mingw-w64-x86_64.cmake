# Cross build of the Windows x86-64 library with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_mingw}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The library and the test programs carry their C++ runtime and winpthread inside them, so
# they load with nothing beside them but Windows' own DLLs.
# A DLL exports only what is marked __declspec(dllexport), never the whole of its
# symbols (the linker's default when nothing is marked).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-all-symbols")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-all-symbols")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# gtest_discover_tests and ctest start the test programs through Wine, in a prefix of the
# build's own (see cmake/wine-run.sh).
get_filename_component(_velmora_cmake_dir "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_velmora_cmake_dir}/wine-run.sh" CACHE FILEPATH
    "Runs a Windows program under Wine")
