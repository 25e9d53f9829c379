# Build speed: a fast linker when one is installed, line tables only in the sanitizer build, and
# precompiled headers for the Qt and standard headers most sources include.
include(CheckLinkerFlag)

option(WENDAX_PCH "Precompile the most used Qt and standard headers" ON)

foreach(linker mold lld)
  check_linker_flag(CXX "-fuse-ld=${linker}" WENDAX_HAS_LD_${linker})
  if(WENDAX_HAS_LD_${linker})
    add_link_options("-fuse-ld=${linker}")
    break()
  endif()
endforeach()

# The sanitizer build is for finding faults: reports need file and line, not variables, and
# -O1 is what the sanitizers are tuned for. Both shorten the build by a third.
if(WENDAX_SANITIZE)
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
endif()

set(WENDAX_PCH_CORE
  <algorithm> <cstdint> <functional> <memory> <mutex> <optional> <utility> <variant> <vector>
  <QByteArray> <QDateTime> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList>
  <QObject> <QSet> <QString> <QStringList> <QTimer>)
set(WENDAX_PCH_WIDGETS
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QHBoxLayout> <QLabel> <QLineEdit>
  <QPainter> <QPointer> <QPushButton> <QTableView> <QToolButton> <QVBoxLayout> <QWidget>)

# wendax_use_pch(target [WIDGETS] [REUSE_FROM other] [headers...])
# REUSE_FROM takes the header another target with the same flags compiled.
function(wendax_use_pch target)
  if(NOT WENDAX_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "WIDGETS" "REUSE_FROM" "" ${ARGN})
  if(ARG_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE_FROM})
  else()
    set(headers ${WENDAX_PCH_CORE} ${ARG_UNPARSED_ARGUMENTS})
    if(ARG_WIDGETS)
      list(APPEND headers ${WENDAX_PCH_WIDGETS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Lets ccache cache the sources that use the header.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
