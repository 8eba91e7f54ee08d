// The PGS display-set decoder over any bytes, with and without a recogniser.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/media/subtitle/pgs.h"

// The same bytes go through twice because drawing a PNG and recognising text are separate outcomes
// of one decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  tw::media::PgsState plain;
  // Time 1 with duration 2 lies inside this window, so the window does not rule out drawing.
  plain.window = tw::media::SubtitleWindow{0, 150};
  (void)tw::media::pgs_decode_display_set(plain, 1, 2.0, bytes, nullptr);
  (void)tw::media::finish_pgs_cues(plain);
  // Widths divisible by three give empty text, others one or two letters.
  const tw::media::BitmapRecogniser ocr = [](const tw::media::RgbaPicture& p)
      -> tw::Result<std::string> { return std::string(p.width % 3, 'x'); };
  tw::media::PgsState read;
  (void)tw::media::pgs_decode_display_set(read, 0, std::nullopt, bytes, &ocr);
  (void)tw::media::finish_pgs_cues(read);
  return 0;
}
