# Shared part of the cross toolchain files (cmake/cross-<arch>.cmake): Debian's
# cross compiler for KEST_TRIPLET, the target's libraries from the sysroot that
# scripts/sysroot makes under build/.
set(CMAKE_SYSTEM_NAME Linux)
set(KEST_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${KEST_DEB_ARCH}" CACHE PATH
    "Unpacked Debian ${KEST_DEB_ARCH} libraries (scripts/sysroot ${KEST_DEB_ARCH})")
get_filename_component(KEST_SYSROOT "${KEST_SYSROOT}" ABSOLUTE)
set(CMAKE_SYSROOT "${KEST_SYSROOT}")
set(CMAKE_C_COMPILER ${KEST_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KEST_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH "${KEST_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
