# kest_add_library(<name> [DEPS <targets...>] [SOURCES <files...>] [EXCLUDE <globs...>])
# One static library from every src/<component>/*.cpp of the calling folder (and
# src/*.cpp), or from the SOURCES given (one subsystem folder may build two
# libraries that stand one on the other), less those EXCLUDE's globs (relative
# to src/) name. include/ and internal/ are exported.
# Each source sees KLIB_SRC, its own file name without directory and extension,
# which the error record and log lines carry: a force-included header derives it
# from __FILE__, so it stays right inside a unity batch.
# The libraries are unity builds (KEST_UNITY), batched per component folder: a
# file-scope name may be used once per folder.
set_property(GLOBAL PROPERTY KEST_PUBLIC_INCLUDE_DIRS "")
set(KEST_SRC_NAME_HEADER ${CMAKE_CURRENT_LIST_DIR}/../sdk/core/internal/kestcore/src_name.h)
get_filename_component(KEST_SRC_NAME_HEADER ${KEST_SRC_NAME_HEADER} ABSOLUTE)

# For sources outside the libraries (a program's main).
function(kest_set_source_names)
  foreach(src ${ARGN})
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -include ${KEST_SRC_NAME_HEADER})
  endforeach()
endfunction()

function(kest_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;SOURCES" ${ARGN})
  set(root ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/src/*.cpp)
  endif()
  foreach(pattern ${ARG_EXCLUDE})
    file(GLOB matched CONFIGURE_DEPENDS ${root}/src/${pattern})
    if(matched)
      list(REMOVE_ITEM sources ${matched})
    endif()
  endforeach()
  list(SORT sources)
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE "SHELL:-include ${KEST_SRC_NAME_HEADER}")
  if(KEST_UNITY)
    foreach(src ${sources})
      string(FIND ${src} ${root}/src/ at)
      if(NOT at EQUAL 0)
        continue()
      endif()
      file(RELATIVE_PATH rel ${root}/src ${src})
      get_filename_component(group ${rel} DIRECTORY)
      string(REPLACE "/" "_" group "0_${group}")
      set_property(SOURCE ${src} PROPERTY UNITY_GROUP ${group})
    endforeach()
    # A source that names itself otherwise must not pass that name on.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
      UNITY_BUILD_CODE_AFTER_INCLUDE "#undef KLIB_SRC\n#define KLIB_SRC KLIB_SRC_OF_FILE")
  endif()
  target_include_directories(${name} PUBLIC ${root}/include PRIVATE ${root}/src)
  # internal/: C++ mechanisms other subsystems call (kestcore/file_rewrite.h ...);
  # exported to whoever links the library, kept out of the C header check.
  if(IS_DIRECTORY ${root}/internal)
    target_include_directories(${name} PUBLIC ${root}/internal)
  endif()
  get_property(dirs GLOBAL PROPERTY KEST_PUBLIC_INCLUDE_DIRS)
  if(NOT "${root}/include" IN_LIST dirs)
    set_property(GLOBAL APPEND PROPERTY KEST_PUBLIC_INCLUDE_DIRS ${root}/include)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Every public header must stay usable from C: one C11 file includes them all.
function(kest_header_check)
  get_property(dirs GLOBAL PROPERTY KEST_PUBLIC_INCLUDE_DIRS)
  set(text "/* generated: every public header, compiled as C11 */\n")
  foreach(dir ${dirs})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    list(SORT headers)
    foreach(h ${headers})
      string(APPEND text "#include \"${h}\"\n")
    endforeach()
  endforeach()
  string(APPEND text "int kest_header_check_c11(void);\nint kest_header_check_c11(void) { return 0; }\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/header_check.c CONTENT "${text}")
  add_library(kest_header_check OBJECT ${CMAKE_BINARY_DIR}/header_check.c)
  set_target_properties(kest_header_check PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
  target_compile_options(kest_header_check PRIVATE -Wall -Wextra -Werror -pedantic)
  target_include_directories(kest_header_check PRIVATE ${dirs})
endfunction()
