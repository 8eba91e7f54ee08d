# Every outside library, found once here and used through these targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# Unicode case mapping, normalisation, collation (ICU::uc, ICU::i18n).
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)

# Regular expressions (RE2): linear-time matching, so a pattern from the page cannot run away.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# SSH transport, key exchange, sign-in and channels; host keys are parsed with its key reader.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)

# Argon2: the key derivation of PuTTY key files of version 3.
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)

# Character-set detection of text and archive names of unknown encoding.
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# The mount table and file-system kinds (platform/ only).
pkg_check_modules(LIBMOUNT REQUIRED IMPORTED_TARGET mount)

# Standalone Asio is header-only. Whether it allocates with aligned_alloc depends on whether a
# standard header came before its own in each file, so two files could pair one allocation
# with the other's release (coroutine frames, handler memory); plain new and delete everywhere.
# Asio looks for co_await under clang only through the pre-standard coroutine macros and header,
# which clang 16 with libstdc++ has neither of; it has the standard coroutines that Asio's
# awaitables are built on, so the fuzz build (clang) says so itself.
add_library(tw_asio INTERFACE)
target_compile_definitions(tw_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
target_link_libraries(tw_asio INTERFACE Threads::Threads)
add_library(tw::asio ALIAS tw_asio)

# Debian builds cpp-httplib as a shared library; its pkg-config flags carry the feature macros
# (TLS, zlib, brotli) that the header's class layouts depend on, so they must be used as given.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(tw_httplib INTERFACE)
target_link_libraries(tw_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)
add_library(tw::httplib ALIAS tw_httplib)

# libcurl: the WebDAV client's HTTP/1.1 and TLS (its multi interface and URL parser).
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)

# GIO: the desktop's default handlers (opening a folder in the file manager); no windows.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# The desktop's credential store (Secret Service) for the saved connections' secrets (platform/
# only).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The icon theme's SVG icons, drawn to pixels for the file-type icons.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)

# GTK and WebKitGTK: only shell/gtk and the programs may link these.
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)

# The 7z reader's codecs: liblzma's raw decoders (LZMA, LZMA2, branch filters, Delta) and bzip2;
# libdeflate for the CRC-32 of decoded data (carry-less multiply, about ten times zlib's).
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(BZip2 REQUIRED)

# PDF objects, encryption and writing (core/pdf only).
pkg_check_modules(LIBQPDF REQUIRED IMPORTED_TARGET libqpdf)
# The library's headers without its old smart pointer (they warn unless told which to use).
set_property(TARGET PkgConfig::LIBQPDF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
  POINTERHOLDER_TRANSITION=4)
