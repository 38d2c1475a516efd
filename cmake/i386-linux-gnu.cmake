# 32-bit x86 Linux on a 64-bit host. CMAKE_SYSTEM_NAME stays unset on purpose:
# setting it makes CMake treat the build as a cross build, which changes install
# directories and test discovery.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# SSE2 for all float work: the x87 unit that plain -m32 uses is several times slower
# at float-to-int conversion, and the vector code needs the SSE reciprocal estimate.
set(_vx_arch "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${_vx_arch}")
set(CMAKE_CXX_FLAGS_INIT "${_vx_arch}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
set(ENV{PKG_CONFIG_PATH} "/usr/lib/i386-linux-gnu/pkgconfig")
