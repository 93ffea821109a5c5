# What the engine's programs load: cmake -DREADELF=<readelf> -DBINARIES=<file>
# -P needed_libraries.cmake, where <file> sets WITHOUT and WITH, two lists of binaries.
#
# The binaries in WITHOUT (aoc, and the layer checks of the folders free of
# widgets) must not name a window toolkit among the shared libraries they need:
# Qt Widgets, Qt WebEngine, Qt Quick or QCustomPlot. Each binary in WITH (code
# that shows windows) must name all four, so a readelf that lists nothing, or a
# pattern that matches nothing, fails here rather than passing everything.
cmake_minimum_required(VERSION 3.25)
include("${BINARIES}")

# Patterns on the lower-case library names (Debian's QCustomPlot is libQCustomPlotQt6).
set(toolkits
  "Qt Widgets=^libqt6widgets\\.so"
  "Qt WebEngine=^libqt6webengine[a-z]*\\.so"
  "Qt Quick=^libqt6quick[a-z]*\\.so"
  "QCustomPlot=^libqcustomplot[a-z0-9]*\\.so")

function(needed_libraries binary out)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} is not built (cmake --build <dir> --target layer_checks aoc)")
  endif()
  execute_process(COMMAND "${READELF}" -d "${binary}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${binary}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" lines "${dynamic}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${binary} needs no shared library at all: not a dynamically linked program?")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The toolkits among `names`, as their readable names.
function(toolkits_in names out)
  set(found "")
  foreach(entry IN LISTS toolkits)
    string(REGEX REPLACE "=.*" "" toolkit "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" pattern "${entry}")
    foreach(name IN LISTS names)
      string(TOLOWER "${name}" lower)
      if(lower MATCHES "${pattern}")
        list(APPEND found "${toolkit} (${name})")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(binary IN LISTS WITHOUT)
  needed_libraries("${binary}" names)
  toolkits_in("${names}" found)
  if(found)
    list(JOIN found ", " text)
    list(APPEND failures "${binary} loads ${text}")
  endif()
endforeach()
foreach(binary IN LISTS WITH)
  needed_libraries("${binary}" names)
  foreach(entry IN LISTS toolkits)
    string(REGEX REPLACE "=.*" "" toolkit "${entry}")
    toolkits_in("${names}" found)
    list(FILTER found INCLUDE REGEX "^${toolkit} ")
    if(NOT found)
      list(APPEND failures "${binary} should load ${toolkit}, but readelf shows no such library")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
list(LENGTH WITHOUT count)
message(STATUS "${count} binaries load no window toolkit")
