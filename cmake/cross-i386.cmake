# 32-bit target: Debian i386, run natively where the kernel can.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KEST_DEB_ARCH i386)
set(KEST_TRIPLET i686-linux-gnu)
set(KEST_MULTIARCH i386-linux-gnu)
set(KEST_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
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
