# ccache and mold when the machine has them: both only speed the build up.
find_program(TW_CCACHE ccache)
if(TW_CCACHE)
  # Paths under the checkout are hashed relative to it and written relative into the objects'
  # debug information, so a clone at another path (a CI checkout, a second work tree) hits the
  # same cache entries. The cache itself lives in the user's cache folder, outside any checkout;
  # its size is set once in ccache's own configuration by scripts/setup, so every ccache call
  # (a cleanup, `ccache -s`) keeps to the same limit, not only the compiles started here.
  set(TW_CCACHE_ENV CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${TW_CCACHE_ENV} ${TW_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${TW_CCACHE_ENV} ${TW_CCACHE})
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()
find_program(TW_MOLD mold)
if(TW_MOLD)
  add_link_options(-fuse-ld=mold)
  # Our objects, built as C++23, carry their own weak copies of standard-library templates
  # (std::string's members among them) that libstdc++ also exports. mold settles a weak symbol a
  # shared library asks for (libfmt, libspdlog) by the order on the command line, and the
  # driver names libstdc++ last: any archive member holding such a copy was pulled into the
  # program, with everything it needs (a listing tool linked the whole FTP client and uchardet).
  # Named ahead of the objects, libstdc++ settles them and archives give only what is called.
  add_link_options(LINKER:--push-state,--as-needed,-lstdc++,--pop-state)
endif()

# The libraries are thin archives: they name their objects, which stay in the build folder,
# instead of holding a second copy of each. A build folder (four of them in a full test run)
# takes gigabytes less, and the linker reads the same objects.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
