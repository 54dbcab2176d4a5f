# tp_add_subsystem(<target> [DEPS <targets...>] [EXCLUDE <files...>])
# One static library per layer folder: every .cpp and .h below the current
# source folder belongs to it, but the EXCLUDE files (relative to the
# folder). Sources are included from the repository root
# ("foundation/DebugLog.h"). DEPS declares the layers the folder may use;
# tools/check_layers.py holds every include to it.
#
# The layers from foundation up share one precompiled header of the Qt and
# library headers that nearly every source file includes: foundation builds
# it, the layers above reuse it (they are compiled with the same flags).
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
endfunction()
