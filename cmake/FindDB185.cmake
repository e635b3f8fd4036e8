# The Berkeley DB 1.85 runtime (Debian: libdb1-compat). It ships no header and no
# linker name, so we find the shared object by its soname; our own declaration of
# the 1.85 interface lives in sdk/core/include/kest/db185.h.
find_library(DB185_LIBRARY NAMES libdb1.so.2 db1
             PATHS /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib /usr/lib)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(DB185 REQUIRED_VARS DB185_LIBRARY)
if(DB185_FOUND AND NOT TARGET DB185::DB185)
  add_library(DB185::DB185 UNKNOWN IMPORTED)
  set_target_properties(DB185::DB185 PROPERTIES IMPORTED_LOCATION ${DB185_LIBRARY})
endif()
