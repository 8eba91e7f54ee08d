// Any text through the line and character differences: the operations always rebuild both
// sides in order, and the OCR sides always spell the two texts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/compare/myers.h"
#include "core/compare/text_diff.h"

// Each input yields one pair of texts that goes through both differences; a rule that breaks calls
// abort, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::compare;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first NUL parts the two texts. Without one, cut is npos, so the first substr takes the
  // whole input and the second text is empty.
  const auto cut = bytes.find('\0');
  const std::string before = tw::utf8_lossy(bytes.substr(0, cut));
  const std::string after =
      cut == std::string_view::npos ? std::string() : tw::utf8_lossy(bytes.substr(cut + 1));

  const auto diff = diff_ocr_text(before, after);
  std::string b, a;
  for (const auto& s : diff.before) b += s.text;
  for (const auto& s : diff.after) a += s.text;
  if (b != before || a != after) std::abort();

  const auto lines_b = split_diff_lines(before);
  const auto lines_a = split_diff_lines(after);
  std::vector<std::uint32_t> kb, ka;
  // Keys are hashes cut to 32 bits. Two different lines may share a key, which is harmless here
  // because the checks compare keys, not lines.
  for (auto l : lines_b) kb.push_back(static_cast<std::uint32_t>(std::hash<std::string_view>{}(l)));
  for (auto l : lines_a) ka.push_back(static_cast<std::uint32_t>(std::hash<std::string_view>{}(l)));
  std::size_t i = 0, j = 0;
  for (const auto& op : diff_sequences(kb, ka, DiffClock::now() + std::chrono::milliseconds(50))) {
    // An operation has to start exactly where the last one ended on both sides, so a gap or an
    // overlap aborts.
    if (op.left_start != i || op.right_start != j) std::abort();
    if (op.tag == DiffTag::Equal)
      for (std::size_t k = 0; k < op.left_len; ++k)
        if (kb[i + k] != ka[j + k]) std::abort();
    i += op.left_len;
    j += op.right_len;
  }
  // Catches a tail that no operation covers.
  if (i != kb.size() || j != ka.size()) std::abort();
  (void)normalize_diff_line(before, {true, true});
  return 0;
}
