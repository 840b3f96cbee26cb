# korv_add_folder_library(NAME [EXCLUDE file.cpp ...] [DEPS target ...])
# Makes the static library NAME of every .cpp in the calling folder, so a new
# file needs no CMake edit. EXCLUDE leaves out files that belong to an
# executable instead (a main.cpp). DEPS are linked PUBLIC.
function(korv_add_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
