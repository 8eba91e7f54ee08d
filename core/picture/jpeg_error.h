#pragma once
// The error manager both JPEG directions share: libjpeg reports a fatal error by calling
// `error_exit`, which must not return, so it formats the message and jumps back to the setjmp of
// the decode or encode call.

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

namespace tw::picture {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

}  // namespace tw::picture
