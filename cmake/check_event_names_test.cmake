# Shows that the event check refuses an event sent around the page contract: it runs the check
# over a small fixture tree, first as it is (passes), then with one bad line planted at a time
# (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_event_names.cmake> -DWORK=<scratch folder> -P check_event_names_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

file(REMOVE_RECURSE "${WORK}")
# The generated functions' base calls the host; typed functions name windows by text; tests may
# send anything; a comment may show an old call; other functions called emit take no event.
file(WRITE "${WORK}/app/contract/event_name.h"
  "inline void emit_event(shell::Host& host, EventName event, const json& payload) {\n  host.emit(event.text, payload);\n}\n")
file(WRITE "${WORK}/app/main/single_instance.cpp"
  "emit_open_path_to(host, \"main\", open_request_from_path(path, action));\n")
file(WRITE "${WORK}/app/jobs/jobs_test.cpp" "host.emit(\"job-done\", json::object());\n")
file(WRITE "${WORK}/app/testing/window_host.h" "emit(event, payload);\n")
file(WRITE "${WORK}/app/jobs/queue.cpp" "// host_.emit(\"queue-update\", snapshot_locked());\nemit_queue_update(host_, snapshot_locked());\n")
file(WRITE "${WORK}/core/xml/xml.cpp" "return emit(EventKind::Text, {}, text, start);\n")
file(WRITE "${WORK}/core/sftp/runtime.cpp" "state->signal.emit(asio::cancellation_type::terminal);\n")

# Each case: a file planted in the fixture and the line it holds.
# (No ';' in a case: it would split the list.)
set(cases
  "app/cmds/extract_commands.cpp|ctx.host().emit(\"archive-password\", record_json<json>(payload))"
  "app/prompts/prompts.cpp|host_.emit_to(window, fmt::format(\"{}-prompt\", kind), event)"
  "app/main/close_guard.cpp|host.emit(\"confirm-exit-queue\", json(n))"
  "app/state/backends.cpp|host.emit(kRemoteStateEvent, remote_state_payload(event))"
  "app/jobs/jobs.cpp|host->emit_to(window, name, payload)"
  "core/watch/watch.cpp|emit(\"dir-changed\", paths)"
  "app/cmds/size_jobs.cpp|ctx.stream(EventName{\"size-item\"}, std::move(item))")
tw_check_planted(cases)
message(STATUS "the event check refuses every event planted around the contract")
