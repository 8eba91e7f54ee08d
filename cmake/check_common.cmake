# What the source checks (check_layers, check_path_texts, check_place_reads, check_dir_walks,
# check_system_headers) and their fixture tests share: listing our sources under a root, reading
# their code lines, counting the problems found, and running a check over a fixture tree with bad
# lines planted one at a time.
#
# Included by a check script run with -DROOT=<source tree>, or by its test run with
# -DCHECK=<check script> -DWORK=<scratch folder>.

# Stops with a usage line when the check was run without -DROOT.
function(tw_check_needs_root script)
  if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P ${script}")
  endif()
endfunction()

# The C++ sources (.h, .hpp, .cpp, .cc) under the given top folders of ROOT, relative to ROOT and
# sorted. Folders that do not exist are passed over.
function(tw_check_sources out)
  set(files "")
  foreach(top IN LISTS ARGN)
    if(IS_DIRECTORY "${ROOT}/${top}")
      file(GLOB_RECURSE found RELATIVE "${ROOT}"
        "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.hpp" "${ROOT}/${top}/*.cpp" "${ROOT}/${top}/*.cc")
      list(APPEND files ${found})
    endif()
  endforeach()
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The lines of `file` (relative to ROOT) that match `filter`, comment lines left out: what a check
# looks at in one source.
function(tw_check_code_lines out file filter)
  file(STRINGS "${ROOT}/${file}" lines REGEX "${filter}")
  set(code "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*(//|\\*)")
      list(APPEND code "${line}")
    endif()
  endforeach()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# Reports one problem and counts it in the caller's `problems`.
function(tw_check_problem text)
  message(STATUS "${text}")
  math(EXPR count "${problems} + 1")
  set(problems ${count} PARENT_SCOPE)
endfunction()

# Runs CHECK over the fixture in WORK and stops when it does not pass (expect_pass TRUE) or does
# not fail (FALSE); `what` names the fixture in the message. Leaves the check's output in the
# caller's `run_output`.
function(tw_check_run expect_pass what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_pass AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the check refused ${what}:\n${out}${err}")
  elseif(NOT expect_pass AND rc EQUAL 0)
    message(FATAL_ERROR "the check let ${what} through:\n${out}${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

# The fixture test proper, over the fixture already written in WORK: the check passes the clean
# fixture; then for each case of the list named by `cases_var` ("<file>|<line>") the file is
# planted holding that line, the check must fail and name the file, and the file is removed
# again; at last the check passes once more and WORK is removed.
function(tw_check_planted cases_var)
  tw_check_run(TRUE "the clean fixture")
  foreach(case IN LISTS ${cases_var})
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 planted)
    list(GET parts 1 line)
    file(WRITE "${WORK}/${planted}" "// planted\n${line}\n")
    tw_check_run(FALSE "${planted} holding ${line}")
    if(NOT run_output MATCHES "${planted}")
      message(FATAL_ERROR "the check failed without naming ${planted}:\n${run_output}")
    endif()
    file(REMOVE "${WORK}/${planted}")
  endforeach()
  tw_check_run(TRUE "the fixture once the planted files are gone")
  file(REMOVE_RECURSE "${WORK}")
endfunction()
