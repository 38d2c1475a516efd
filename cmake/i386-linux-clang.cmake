# The 32-bit x86 build of i386-linux-gnu.cmake, compiled by clang.
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
# Valgrind, which some tests run under, cannot read clang's DWARF 5 debug information.
string(APPEND CMAKE_C_FLAGS_INIT " -gdwarf-4")
string(APPEND CMAKE_CXX_FLAGS_INIT " -gdwarf-4")
