# 32-bit target: Debian i386, run natively where the kernel can. The host has no i386 loader or
# libraries, so the programs name the sysroot's loader and library folders
# (DT_RPATH, which also serves the libraries' own dependencies).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KEST_DEB_ARCH i386)
set(KEST_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
string(JOIN " " _kest_i386_link
  -Wl,--disable-new-dtags -Wl,--dynamic-linker=${KEST_SYSROOT}/lib/ld-linux.so.2
  -Wl,-rpath,${KEST_SYSROOT}/lib/i386-linux-gnu:${KEST_SYSROOT}/usr/lib/i386-linux-gnu:${KEST_SYSROOT}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kest_i386_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kest_i386_link}")
# OpenSSL looks for its provider modules (legacy: MD4, DES) at the target's
# absolute path, which only the sysroot has.
set(KEST_TEST_ENVIRONMENT "OPENSSL_MODULES=${KEST_SYSROOT}/usr/lib/i386-linux-gnu/ossl-modules")
# Some x86_64 kernels run no 32-bit programs (built without IA32 emulation, or
# with it switched off): there the programs run under qemu-i386 instead, as the
# big-endian target's do. KEST_I386_EMULATE=ON forces that.
option(KEST_I386_EMULATE "Run the i386 programs under qemu-i386" OFF)
if(NOT KEST_I386_EMULATE)
  execute_process(COMMAND ${KEST_SYSROOT}/lib/ld-linux.so.2 --version
                  RESULT_VARIABLE _kest_i386_native OUTPUT_QUIET ERROR_QUIET)
  if(NOT _kest_i386_native STREQUAL "0")
    set(KEST_I386_EMULATE ON)
  endif()
endif()
if(KEST_I386_EMULATE)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
endif()
