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
# The host has no loader or libraries of the target: the programs name the
# sysroot's loader (KEST_LOADER, under its lib) and library folders (DT_RPATH,
# which also serves the libraries' own dependencies). So they start as they
# are, natively or under qemu-user without its -L prefix, which would make
# every absolute path that the sysroot also holds, "/" first, name the
# sysroot's instead: a walk from "/" would see the sysroot's folders.
string(JOIN " " _kest_cross_link
  -Wl,--disable-new-dtags -Wl,--dynamic-linker=${KEST_SYSROOT}/lib/${KEST_LOADER}
  -Wl,-rpath,${KEST_SYSROOT}/lib/${KEST_MULTIARCH}:${KEST_SYSROOT}/usr/lib/${KEST_MULTIARCH}:${KEST_SYSROOT}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kest_cross_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kest_cross_link}")
# OpenSSL looks for its provider modules (legacy: MD4, DES) at the target's
# absolute path, which only the sysroot has.
set(KEST_TEST_ENVIRONMENT "OPENSSL_MODULES=${KEST_SYSROOT}/usr/lib/${KEST_MULTIARCH}/ossl-modules")
