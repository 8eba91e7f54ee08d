// Opens a text document as `ed_open` does (read, encoding found, decoded, the save-back probe)
// and saves its text back as `ed_save` does (encoded, written through a temporary file, renamed
// into place), printing the encoding found and the bytes written. Driven by
// bench/textsave/run.sh beside iconv.
//   tw-bench-textsave open <file>
//   tw-bench-textsave roundtrip <file> <out>   (opens <file>, saves its text to <out>)
#include <cstdio>
#include <string>
#include <string_view>

#include "app/editor/text_commands.h"

int main(int argc, char** argv) {
  using namespace tw::app::editor;
  if (argc < 3) {
    std::fputs("usage: tw-bench-textsave open <file> | roundtrip <file> <out>\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  auto opened = read_text_document(argv[2]);
  if (!opened) return std::fprintf(stderr, "%s\n", opened.error().message.c_str()), 1;
  const std::string encoding = opened->encoding;
  if (mode == "open") {
    std::printf("%s %zu\n", encoding.c_str(), opened->text.size());
    return 0;
  }
  if (mode != "roundtrip" || argc != 4) return 2;
  TextSave save;
  save.path = argv[3];
  save.text = std::move(opened->text);
  save.encoding = encoding;
  save.eol = "lf";
  bool existed = false;
  auto done = write_text_document(save, existed);
  if (!done) return std::fprintf(stderr, "%s\n", done.error().message.c_str()), 1;
  std::printf("%s %llu\n", encoding.c_str(), static_cast<unsigned long long>(done->result.size));
  return 0;
}
