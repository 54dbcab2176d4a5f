# tp_add_subsystem(<target> [DEPS <targets...>] [EXCLUDE <files...>])
# One static library per layer folder: every .cpp and .h below the current
# source folder belongs to it, but the EXCLUDE files (relative to the
# folder). Sources are included from the repository root
# ("foundation/DebugLog.h"). DEPS declares the layers the folder may use;
# tools/check_layers.py holds every include to it.
function(tp_add_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()
