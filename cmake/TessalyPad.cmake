# tp_add_subsystem(<target> [DEPS <targets...>] [EXCLUDE <files...>])
# One static library per layer folder: every .cpp and .h below the current
# source folder belongs to it, but the EXCLUDE files (relative to the
# folder). Sources are included from the repository root
# ("foundation/DebugLog.h"). DEPS declares the layers the folder may use;
# tools/check_layers.py holds every include to it.
#
# The layers from foundation up share one precompiled header of the Qt and
# library headers that nearly every source file includes: foundation builds
# it, the layers above reuse it. A precompiled header serves only
# compilations with the same flags, so the libraries that share it must be
# given the same options (the fuzz build instruments them all):
# TP_PROGRAM_PCH_LIBRARIES (a global property) lists them, foundation first.
# platform has none: its X11 headers must come after Qt's.
set(TP_PROGRAM_PCH_HEADERS
  <algorithm> <functional> <map> <memory> <mutex> <set> <string> <vector>
  <nlohmann/json.hpp>
  <QByteArray> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QImage> <QList> <QMap> <QMutex>
  <QObject> <QPainter> <QPixmap> <QPointer> <QSettings> <QString> <QStringList> <QThread> <QTimer>
  <QVariant> <QVector> <QWidget>)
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
  tp_use_program_pch(${target})
endfunction()

# Gives a layer library the program's precompiled header (see above).
function(tp_use_program_pch target)
  if(target STREQUAL "platform")
    return()
  elseif(target STREQUAL "foundation")
    target_precompile_headers(foundation PRIVATE ${TP_PROGRAM_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM foundation)
  endif()
  set_property(GLOBAL APPEND PROPERTY TP_PROGRAM_PCH_LIBRARIES ${target})
endfunction()

# tp_move_path_definitions(<folders...>)
# A definition that holds a path of the checkout or of the build folder
# (TP_SOURCE_DIR="/home/…/tessalypad", or a generator expression such as
# "$<TARGET_FILE:…>") is part of the command line of every file of its
# target, and the compiler cache, which shares objects between checkouts of
# one commit, would miss them all in another checkout. Such definitions of
# every target below the folders move into a header generated for the target,
# "BuildPaths.h" in the build folder: only the files that include it (the
# files that use the paths) differ between checkouts. Every target there
# finds its own header (an empty one when it has no paths), so that a
# shared header may include it. Called once every target exists.
function(tp_move_path_definitions)
  set(targets "")
  set(folders ${ARGN})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(folder_targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${folder_targets})
    list(APPEND folders ${subfolders})
  endwhile()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(definitions "")
    endif()
    set(kept "")
    set(lines "")
    foreach(definition ${definitions})
      if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
        set(name ${CMAKE_MATCH_1})
        set(value ${CMAKE_MATCH_2})
        string(FIND "${value}" "${PROJECT_SOURCE_DIR}" in_checkout)
        string(FIND "${value}" "${PROJECT_BINARY_DIR}" in_build)
        string(FIND "${value}" "$<" generated)
        if(in_checkout GREATER -1 OR in_build GREATER -1 OR generated GREATER -1)
          string(APPEND lines "#define ${name} ${value}\n")
          continue()
        endif()
      endif()
      list(APPEND kept "${definition}")
    endforeach()
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
    set(folder ${PROJECT_BINARY_DIR}/build-paths/${target})
    file(GENERATE OUTPUT ${folder}/BuildPaths.h
         CONTENT "// Paths of the checkout and the build folder for ${target} (generated).\n#pragma once\n\n${lines}")
    target_include_directories(${target} PRIVATE ${folder})
  endforeach()
endfunction()

# Where the modules are installed below the prefix: the architecture's
# library folder, in a folder of the program's own
# (/usr/lib/x86_64-linux-gnu/tessalypad on Debian), which the dynamic linker
# does not search. platform/Folders.cpp looks there from the executable.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TP_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tessalypad)
else()
  set(TP_MODULE_INSTALL_DIR lib/tessalypad)
endif()

# tp_module_link_options(<target>)
# A module of the program (foundation/Modules.h) must hold everything it
# uses but the libraries it links: every symbol is bound at link time
# (outside the sanitizer build, whose runtime lives in the executable).
function(tp_module_link_options target)
  if(NOT TP_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
