# kest_add_library(<name> [DEPS <targets...>])
# One static library per subsystem, from every src/<component>/*.cpp of the
# calling folder (and src/*.cpp, for folders not yet split).
# Each source gets KLIB_SRC, its own file name without directory and extension,
# which the error record and log lines carry.
set_property(GLOBAL PROPERTY KEST_PUBLIC_INCLUDE_DIRS "")

function(kest_set_source_names)
  foreach(src ${ARGN})
    get_filename_component(stem ${src} NAME_WE)
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS "KLIB_SRC=\"${stem}\"")
  endforeach()
endfunction()

function(kest_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(SORT sources)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/src/${ex})
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${sources})
  kest_set_source_names(${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # internal/: C++ mechanisms other subsystems call (kestcore/file_rewrite.h ...);
  # exported to whoever links the library, kept out of the C header check.
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/internal)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KEST_PUBLIC_INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/include)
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
