# Big-endian 64-bit target: Debian s390x. Programs run under qemu-user (no binfmt
# handler): ctest and gtest_discover_tests start them through the emulator, with
# the sysroot as the root for their loader and libraries.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KEST_DEB_ARCH s390x)
set(KEST_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${KEST_SYSROOT})
