# Big-endian 64-bit target: Debian s390x. Programs run under qemu-user (no binfmt
# handler): ctest and gtest_discover_tests start them through the emulator.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KEST_DEB_ARCH s390x)
set(KEST_TRIPLET s390x-linux-gnu)
set(KEST_MULTIARCH s390x-linux-gnu)
set(KEST_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
