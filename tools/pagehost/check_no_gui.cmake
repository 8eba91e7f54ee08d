# Fails when the program given as BIN links a GTK or WebKit library: the page host must run
# without a display. gdk-pixbuf is an image library with no display (the icon renderer links it).
execute_process(COMMAND ldd ${BIN} OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${BIN} failed")
endif()
string(REGEX MATCHALL "[^\n]*(gtk|gdk-|webkit|javascriptcore)[^\n]*" gui "${libs}")
if(gui)
  message(FATAL_ERROR "${BIN} links GUI libraries:\n${gui}")
endif()
message(STATUS "${BIN}: no GTK or WebKit library")
