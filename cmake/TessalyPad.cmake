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

# The identity of the build (foundation/Modules.h: KTXBuildIdentity), which
# the program compares with its modules' before it calls them: the version,
# a hash of the headers between them, and an id made once for the build
# folder, so that two builds of one version never pass for each other. It
# is made at build time into one small source of its own (only that file
# changes with it; the compiler cache serves the rest), compiled once into
# the object library tp_build_identity, which foundation and each module
# link.
set(TP_MODULE_INTERFACE_HEADERS ${PROJECT_SOURCE_DIR}/foundation/Modules.h ${PROJECT_SOURCE_DIR}/gui/WebPages.h
    ${PROJECT_SOURCE_DIR}/actions/soundboard/KTXSoundOutput.h)
if(NOT TP_BUILD_FOLDER_ID)
  string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef tp_random)
  string(TIMESTAMP tp_now "%s" UTC)
  string(SHA256 tp_id "${tp_random}${tp_now}${PROJECT_BINARY_DIR}")
  string(SUBSTRING ${tp_id} 0 16 tp_id)
  set(TP_BUILD_FOLDER_ID ${tp_id} CACHE INTERNAL "The build folder's part of the build identity")
endif()
set(TP_BUILD_IDENTITY_SOURCE ${PROJECT_BINARY_DIR}/build-identity/BuildIdentity.cpp)
add_custom_command(OUTPUT ${TP_BUILD_IDENTITY_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${TP_BUILD_IDENTITY_SOURCE} -DVERSION=${PROJECT_VERSION}
          -DFOLDER_ID=${TP_BUILD_FOLDER_ID} "-DHEADERS=${TP_MODULE_INTERFACE_HEADERS}"
          -P ${PROJECT_SOURCE_DIR}/cmake/BuildIdentity.cmake
  DEPENDS ${TP_MODULE_INTERFACE_HEADERS} ${PROJECT_SOURCE_DIR}/cmake/BuildIdentity.cmake
  COMMENT "The build identity of the program and its modules" VERBATIM)
add_library(tp_build_identity OBJECT ${TP_BUILD_IDENTITY_SOURCE})
set_target_properties(tp_build_identity PROPERTIES CXX_VISIBILITY_PRESET hidden)

# tp_module_link_options(<target>)
# A module of the program (foundation/Modules.h) must hold everything it
# uses but the libraries it links: every symbol is bound at link time
# (outside the sanitizer build, whose runtime lives in the executable). It
# exports its entry points alone (Q_DECL_EXPORT, named tessalypad_*): its
# own code and what it instantiates of Qt's templates and inline functions
# are compiled hidden, and the version script ModuleExports.map keeps what
# other libraries' headers would still make public (the type information of
# an exported Qt class the module derives from), so that nothing of it takes
# the place of a symbol of the program or of another library. It compiles in
# the build identity.
function(tp_module_link_options target)
  if(NOT TP_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                             LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ModuleExports.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/ModuleExports.map)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:tp_build_identity>)
endfunction()
