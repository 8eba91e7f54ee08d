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
      get_filename_component(file_dir "${file}" DIRECTORY)
      if(EXISTS "${ROOT}/${file_dir}/${target}")
        set(reached "${file_dir}/${target}")
      else()
        set(reached "${target}")
      endif()
      cmake_path(NORMAL_PATH reached)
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

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) point up a layer or hide where they point (${checked} files checked)")
endif()
message(STATUS "layers hold: ${checked} files checked")
