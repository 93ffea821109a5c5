# What the engine's programs load: cmake -DREADELF=<readelf> -DBINARIES=<file>
# -P needed_libraries.cmake, where <file> sets WITHOUT, WITHOUT_GUI and WITH,
# three lists of binaries.
#
# The binaries in WITHOUT (the layer checks of the folders free of widgets that
# link Qt Gui themselves) must not name a window toolkit among the shared
# libraries they need: Qt Widgets, Qt WebEngine, Qt Quick or QCustomPlot. Those
# in WITHOUT_GUI (aoc, and the layer checks of the folders whose own links name
# no Qt Gui) must name neither a toolkit nor Qt Gui, which alone loads some
# forty libraries. Each binary in WITH (code that shows windows) must name all
# of them, so a readelf that lists nothing, or a pattern that matches nothing,
# fails here rather than passing everything.
#
# No binary may carry an empty run path entry: the dynamic loader reads one as
# the working folder, and would look there for every library first.
cmake_minimum_required(VERSION 3.25)
include("${BINARIES}")

# Patterns on the lower-case library names (Debian's QCustomPlot is libQCustomPlotQt6).
set(toolkits
  "Qt Widgets=^libqt6widgets\\.so"
  "Qt WebEngine=^libqt6webengine[a-z]*\\.so"
  "Qt Quick=^libqt6quick[a-z]*\\.so"
  "QCustomPlot=^libqcustomplot[a-z0-9]*\\.so")
set(gui "Qt Gui=^libqt6gui\\.so")

function(read_dynamic binary out)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} is not built (cmake --build <dir> --target layer_checks aoc)")
  endif()
  execute_process(COMMAND "${READELF}" -d "${binary}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${binary}")
  endif()
  set(${out} "${dynamic}" PARENT_SCOPE)
endfunction()

function(needed_libraries dynamic binary out)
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

# The run path entries (RPATH or RUNPATH) that are empty, as the count of them.
function(empty_run_path_entries dynamic out)
  set(count 0)
  string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^]\n]*\\]" lines "${dynamic}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" path "${line}")
    # "a::b", ":a", "a:" and "" all hold an empty entry; mark the ends to count them alike.
    string(REPLACE ":" ";" entries "<${path}>")
    foreach(entry IN LISTS entries)
      if(entry STREQUAL "" OR entry STREQUAL "<" OR entry STREQUAL ">" OR entry STREQUAL "<>")
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# The libraries of `catalogue` (entries "<name>=<pattern>") among `names`, as "<name> (<library>)".
function(libraries_in catalogue names out)
  set(found "")
  foreach(entry IN LISTS catalogue)
    string(REGEX REPLACE "=.*" "" library "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" pattern "${entry}")
    foreach(name IN LISTS names)
      string(TOLOWER "${name}" lower)
      if(lower MATCHES "${pattern}")
        list(APPEND found "${library} (${name})")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Reads `binary`, and adds to `failures` what it loads of `forbidden` and what it lacks of `required`.
function(check binary forbidden required)
  read_dynamic("${binary}" dynamic)
  needed_libraries("${dynamic}" "${binary}" names)
  libraries_in("${forbidden}" "${names}" found)
  if(found)
    list(JOIN found ", " text)
    list(APPEND failures "${binary} loads ${text}")
  endif()
  foreach(entry IN LISTS required)
    libraries_in("${entry}" "${names}" found)
    if(NOT found)
      string(REGEX REPLACE "=.*" "" library "${entry}")
      list(APPEND failures "${binary} should load ${library}, but readelf shows no such library")
    endif()
  endforeach()
  empty_run_path_entries("${dynamic}" empty)
  if(empty GREATER 0)
    list(APPEND failures "${binary} has ${empty} empty run path entries (the working folder)")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(binary IN LISTS WITHOUT)
  check("${binary}" "${toolkits}" "")
endforeach()
foreach(binary IN LISTS WITHOUT_GUI)
  check("${binary}" "${toolkits};${gui}" "")
endforeach()
foreach(binary IN LISTS WITH)
  check("${binary}" "" "${toolkits};${gui}")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
list(LENGTH WITHOUT count)
list(LENGTH WITHOUT_GUI count_gui)
message(STATUS "${count} binaries load no window toolkit, ${count_gui} neither a toolkit nor Qt Gui")
