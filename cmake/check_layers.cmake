# The layering check: every #include of our own headers points down or sideways, never up.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Layers, lowest first:
#   base < platform < core (core/, ai/, vpn-wire/)
#   base < platform < shell/core < shell/gtk
#   core, shell/core < app < tools, bench
#   everything < the programs (app/bin) and the cross-module tests (tests/)
# GTK and WebKit headers belong to shell/gtk and the programs only, so everything below them
# builds and tests without a display. Includes of files outside these folders (generated
# sources, outside libraries other than GTK and WebKit) are not checked.
#
# An include is checked by the file it reaches, found as the compiler finds a quoted include:
# beside the including file first, then from the root, with `.` steps taken out (so
# "./app/app.h" from core is the app header it is). An include holding a `..` step (which could
# climb into any layer unseen) and an angle-bracket include of one of our own folders (which the
# compiler may find elsewhere on the include path first) are refused outright.
#
# Inside the core, each module (a folder of core/ with its CMakeLists.txt) states in its
# tw_module calls which modules it may use (`MAY_USE base platform core/vpath ...`), and its
# tw_test and tw_fuzz calls what its test code may use on top (a test may check against a module
# that itself uses this one). A core file may include its own module's files and those of the
# modules listed; a core module that states no list, a list naming no module, and a cycle among
# the modules' lists (tests left out: they sit above every library) are refused.
#
# Inside the application library (app/, the programs in app/bin aside), each area is a library of
# its own built on the areas below it (app/CMakeLists.txt); the areas, lowest first, and the
# folders and root files of each are listed below. An app file may include its own area and those
# below it; a file of app/ in no area is refused, so a new folder is given its place. Test code
# (the tests, fuzz targets and app/testing) may include any area: a test program links what it
# tests, and the link refuses a test program that reaches past its libraries.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

tw_check_needs_root(check_layers.cmake)

# The layer of a path relative to the root (a file's own path or the text of an include).
function(tw_layer_of path out)
  set(layer "")
  if(path MATCHES "^base/")
    set(layer base)
  elseif(path MATCHES "^platform/")
    set(layer platform)
  elseif(path MATCHES "^(core|ai|vpn-wire)/")
    set(layer core)
  elseif(path MATCHES "^shell/core/")
    set(layer shell_core)
  elseif(path MATCHES "^shell/gtk/")
    set(layer shell_gtk)
  elseif(path MATCHES "^app/bin/")
    set(layer programs)
  elseif(path MATCHES "^app/")
    set(layer app)
  elseif(path MATCHES "^(tools|bench)/")
    set(layer tools)
  elseif(path MATCHES "^tests/")
    set(layer programs)
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# What each layer may include.
set(allowed_base base)
set(allowed_platform base platform)
set(allowed_core base platform core)
set(allowed_shell_core base platform shell_core)
set(allowed_shell_gtk base platform shell_core shell_gtk)
set(allowed_app base platform core shell_core app)
set(allowed_tools base platform core shell_core app tools)
set(allowed_programs base platform core shell_core shell_gtk app tools programs)
# Layers that may include GTK and WebKit.
set(gui_layers shell_gtk programs)
set(gui_headers "^(gtk|gdk|gdkx|webkit|webkit2|JavaScriptCore|jsc)/")
# Our own top folders, which are included with quotes only.
set(own_folders "^(base|platform|core|ai|vpn-wire|shell|app|tools|bench|tests)/")

tw_check_sources(files base platform core ai vpn-wire shell app tools bench tests)

# Test code: the test programs, fuzz targets and the test helpers beside them.
set(test_code "(_test|_fuzz)\\.(cpp|cc)$|(_test_util|_testing|_fixture)\\.h$|/test_[^/]*\\.h$|/testing/")

# The core's module folders (those with a CMakeLists.txt); base and platform count as one module
# each.
file(GLOB_RECURSE core_lists RELATIVE "${ROOT}" "${ROOT}/core/*/CMakeLists.txt")
set(core_modules "")
foreach(list_file IN LISTS core_lists)
  get_filename_component(dir "${list_file}" DIRECTORY)
  list(APPEND core_modules "${dir}")
endforeach()
list(SORT core_modules)

# The module a path (relative to the root) belongs to, empty for none: the innermost module
# folder of the two below core/ that hold it.
function(tw_module_of path out)
  set(found "")
  if(path MATCHES "^(base|platform)/")
    set(found "${CMAKE_MATCH_1}")
  elseif(path MATCHES "^((core/[^/]+)/[^/]+)/")
    if(CMAKE_MATCH_1 IN_LIST core_modules)
      set(found "${CMAKE_MATCH_1}")
    elseif(CMAKE_MATCH_2 IN_LIST core_modules)
      set(found "${CMAKE_MATCH_2}")
    endif()
  elseif(path MATCHES "^(core/[^/]+)/")
    if(CMAKE_MATCH_1 IN_LIST core_modules)
      set(found "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The MAY_USE names of the calls to `command` in `text` (comments already taken out).
function(tw_may_use_of text command out)
  set(names "")
  set(stated FALSE)
  string(REGEX MATCHALL "${command}\\([^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX MATCHALL "MAY_USE([ \t\r\n]+[a-z][a-z0-9_/]*)*" lists "${call}")
    foreach(found IN LISTS lists)
      set(stated TRUE)
      string(REGEX REPLACE "^MAY_USE" "" found "${found}")
      string(REGEX MATCHALL "[a-z][a-z0-9_/]*" found "${found}")
      list(APPEND names ${found})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
  set(${out}_stated ${stated} PARENT_SCOPE)
endfunction()

# Reads each core module's lists into may_use_<module> and tests_may_use_<module>, refusing a
# module without a list and names that are no module.
macro(tw_module_lists)
  foreach(module IN LISTS core_modules)
    file(READ "${ROOT}/${module}/CMakeLists.txt" text)
    string(REGEX REPLACE "#[^\n]*" "" text "${text}")
    tw_may_use_of("${text}" tw_module may_use_${module})
    tw_may_use_of("${text}" "tw_(test|fuzz)" tests_may_use_${module})
    if(NOT may_use_${module}_stated)
      tw_check_problem("${module}/CMakeLists.txt: states no MAY_USE list in its tw_module call")
    endif()
    foreach(name IN LISTS may_use_${module} tests_may_use_${module})
      if(NOT name IN_LIST core_modules AND NOT name MATCHES "^(base|platform)$")
        tw_check_problem("${module}/CMakeLists.txt: MAY_USE names ${name}, which is no module")
      endif()
    endforeach()
  endforeach()
endmacro()

# Refuses cycles among the libraries' lists: modules whose listed core modules are all settled
# are settled in turn; what is never settled lies on a cycle or uses one.
macro(tw_check_module_cycles)
  set(unsettled ${core_modules})
  set(progress TRUE)
  while(progress)
    set(progress FALSE)
    foreach(module IN LISTS unsettled)
      set(ready TRUE)
      foreach(name IN LISTS may_use_${module})
        if(NOT name STREQUAL module AND name IN_LIST unsettled)
          set(ready FALSE)
          break()
        endif()
      endforeach()
      if(ready)
        list(REMOVE_ITEM unsettled ${module})
        set(progress TRUE)
      endif()
    endforeach()
  endwhile()
  if(unsettled)
    list(SORT unsettled)
    list(JOIN unsettled ", " joined)
    tw_check_problem("the MAY_USE lists of the core form a cycle (modules on it or above it: ${joined}); each module may use only modules below it")
  endif()
endmacro()

# The file an include of `target` in `file` reaches: beside the file when one is there, else from
# the repository's root.
function(tw_included_path file target out)
  get_filename_component(file_dir "${file}" DIRECTORY)
  if(EXISTS "${ROOT}/${file_dir}/${target}")
    set(reached "${file_dir}/${target}")
  else()
    set(reached "${target}")
  endif()
  cmake_path(NORMAL_PATH reached)
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

set(problems 0)
list(LENGTH files checked)
foreach(file IN LISTS files)
  tw_layer_of("${file}" layer)
  if(NOT layer)
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      tw_included_path("${file}" "${target}" reached)
      tw_layer_of("${reached}" target_layer)
      if(target MATCHES "(^|/)\\.\\.(/|$)")
        tw_check_problem("${file}: includes \"${target}\" through `..`; name the file from the root")
      elseif(target_layer AND NOT target_layer IN_LIST allowed_${layer})
        tw_check_problem("${file}: ${layer} includes \"${target}\" from the ${target_layer} layer above it")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "${own_folders}" OR target MATCHES "(^|/)\\.\\.(/|$)")
        tw_check_problem("${file}: includes <${target}>; our own headers are included with quotes, named from the root")
      elseif(target MATCHES "${gui_headers}" AND NOT layer IN_LIST gui_layers)
        tw_check_problem("${file}: ${layer} includes <${target}>; only shell/gtk and the programs may use GTK or WebKit")
      endif()
    endif()
  endforeach()
endforeach()

# The module allowlists of the core.
tw_module_lists()
tw_check_module_cycles()
foreach(file IN LISTS files)
  tw_module_of("${file}" module)
  if(NOT module OR NOT module MATCHES "^core/")
    continue()
  endif()
  if(file MATCHES "${test_code}")
    set(may ${may_use_${module}} ${tests_may_use_${module}})
  else()
    set(may ${may_use_${module}})
  endif()
  tw_check_code_lines(lines "${file}" "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    tw_included_path("${file}" "${target}" reached)
    tw_module_of("${reached}" target_module)
    if(target_module AND NOT target_module STREQUAL module AND NOT target_module IN_LIST may)
      tw_check_problem("${file}: ${module} includes \"${target}\" of ${target_module}, which is not in its MAY_USE list (${module}/CMakeLists.txt)")
    endif()
  endforeach()
endforeach()

# The areas of the application library, lowest first, with their folders and root files.
set(app_areas lang jobs dispatch ai_settings ai_features cmds main editor top)
set(app_area_lang app/lang)
set(app_area_jobs app/jobs app/contract/event_name.h)
set(app_area_dispatch app/contract/contract_support.h app/contract/contract_check.cpp app/state app/dispatch app/gate app/entry app/prompts app/confirm app/app.h)
set(app_area_ai_settings app/ai/settings)
set(app_area_ai_features app/ai/features)
set(app_area_cmds app/cmds app/media)
set(app_area_main app/main)
set(app_area_editor app/editor)
set(app_area_top app/app.cpp app/compose.h app/compose.cpp)

# The area of an app path (its index in app_areas and its name), empty for none.
function(tw_app_area_of path out_index out_name)
  set(index "")
  set(name "")
  set(i 0)
  foreach(area IN LISTS app_areas)
    foreach(place IN LISTS app_area_${area})
      string(LENGTH "${place}/" place_length)
      string(SUBSTRING "${path}/" 0 ${place_length} head)
      if(path STREQUAL place OR head STREQUAL "${place}/")
        set(index ${i})
        set(name ${area})
      endif()
    endforeach()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out_index} "${index}" PARENT_SCOPE)
  set(${out_name} "${name}" PARENT_SCOPE)
endfunction()

foreach(file IN LISTS files)
  tw_layer_of("${file}" layer)
  if(NOT layer STREQUAL "app" OR file MATCHES "${test_code}")
    continue()
  endif()
  tw_app_area_of("${file}" area_index area)
  if(area_index STREQUAL "")
    tw_check_problem("${file}: belongs to no area of the application library; give its folder a place in cmake/check_layers.cmake and app/CMakeLists.txt")
    continue()
  endif()
  tw_check_code_lines(lines "${file}" "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    tw_included_path("${file}" "${target}" reached)
    tw_layer_of("${reached}" target_layer)
    if(NOT target_layer STREQUAL "app")
      continue()
    endif()
    tw_app_area_of("${reached}" target_index target_area)
    if(target_index STREQUAL "")
      tw_check_problem("${file}: the ${area} area includes \"${target}\", which belongs to no area of the application library")
    elseif(target_index GREATER area_index)
      tw_check_problem("${file}: the ${area} area includes \"${target}\" of the ${target_area} area above it (app/CMakeLists.txt)")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} problem(s): includes that point up a layer or an area of the application library, hide where they point or leave their module's MAY_USE list, or module lists that are missing, wrong or form a cycle (${checked} files checked)")
endif()
message(STATUS "layers hold: ${checked} files checked")
