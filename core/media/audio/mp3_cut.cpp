/*
 * Plans an MP3 cut without decoding any sound. One pass walks the MPEG frames and notes offset,
 * length and duration; a second adds up the durations and keeps the frames that overlap the wanted
 * ranges, as byte stretches of the input. The new leading Info/Xing frame is built last, because
 * its counts and seek table need the complete kept list.
 */
#include "core/media/audio/mp3_cut.h"

#include <algorithm>
#include <cstring>

#include "core/kinds/mpeg_frame.h"
#include "core/media/audio/export.h"

namespace tw::media::audio::detail {

namespace {

struct Frame {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes in the data (less than the header says for a cut-off end)
  std::uint32_t samples = 0;
  std::uint32_t rate = 0;
  std::uint32_t kbps = 0;
};

std::uint8_t at(std::string_view d, std::uint64_t i) { return static_cast<std::uint8_t>(d[i]); }

bool is_header_frame(std::string_view frame) {
  const std::size_t last = std::min<std::size_t>(47, frame.size() < 4 ? 0 : frame.size() - 4);
  if (frame.size() < 4) return false;
  for (std::size_t i = 0; i <= last; ++i) {
    const std::string_view tag = frame.substr(i, 4);
    if (tag == "Xing" || tag == "Info") return true;
  }
  return false;
}

void put_be32(std::string& out, std::size_t at_offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at_offset + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// A silent frame shaped like `model` (version, rate, channel mode) that carries the Info/Xing
// record of the kept frames.
std::string info_frame(std::string_view model, const std::vector<const Frame*>& kept,
                       std::uint64_t kept_bytes) {
  const auto first = kinds::mpeg_audio_frame(model);
  const bool mono = first->mono;
  const std::size_t side = first->mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t need = 4 + side + 4 + 4 + 4 + 4 + 100;
  // Setting the low bit of the second byte declares that there is no CRC, so the side information
  // starts right after the header.
  char h[4] = {static_cast<char>(0xFF), static_cast<char>(at(model, 1) | 0x01), 0, model[3]};
  std::uint32_t length = 0;
  for (int index = 1; index <= 14; ++index) {
    // Takes the lowest bitrate whose frame has room; the mask keeps the sample rate and clears the
    // padding bit. For MPEG-1 Layer III stereo at 44.1 kHz the need is 152 bytes: 32 and 40 kbps
    // give 104 and 130, and 48 kbps gives 156.
    h[2] = static_cast<char>((index << 4) | (at(model, 2) & 0x0C));
    const auto f = kinds::mpeg_audio_frame(std::string_view(h, 4));
    if (f && f->length >= need) {
      length = f->length;
      break;
    }
  }
  if (length == 0) return {};
  std::string out(length, '\0');
  std::memcpy(out.data(), h, 4);
  const bool constant = std::all_of(kept.begin(), kept.end(),
                                    [&](const Frame* f) { return f->kbps == kept.front()->kbps; });
  std::size_t p = 4 + side;
  std::memcpy(out.data() + p, constant ? "Info" : "Xing", 4);
  put_be32(out, p + 4, 0x07);  // frame count, byte count and table of contents follow
  put_be32(out, p + 8,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(kept.size(), 0xFFFFFFFFu)));
  const std::uint64_t total = kept_bytes + length;
  put_be32(out, p + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu)));
  // Table of contents: for each percent of the playing time, where its frame starts, in
  // 256ths of the file.
  double duration = 0;
  for (const Frame* f : kept) duration += static_cast<double>(f->samples) / f->rate;
  std::size_t k = 0;
  double t = 0;
  // Positions count from the start of the output, which this frame leads; a kept frame at byte
  // 21006 of 41856 is stored as 128.
  std::uint64_t pos = length;
  for (int i = 0; i < 100; ++i) {
    const double want = duration * i / 100.0;
    while (k + 1 < kept.size() &&
           t + static_cast<double>(kept[k]->samples) / kept[k]->rate <= want) {
      t += static_cast<double>(kept[k]->samples) / kept[k]->rate;
      pos += kept[k]->length;
      ++k;
    }
    const std::uint64_t v = pos * 256 / total;
    out[p + 16 + i] = static_cast<char>(std::min<std::uint64_t>(v, 255));
  }
  return out;
}

}  // namespace

Result<Mp3Cut> plan_mp3_cut(std::string_view data, const std::vector<TimeRange>& ranges) {
  std::uint64_t p = 0;
  const std::uint64_t n = data.size();
  if (n > 10 && data.starts_with("ID3")) {
    // The tag size is four 7-bit groups and leaves out the 10-byte tag header: size bytes 0, 0, 2,
    // 1 mean 257, so the walk starts at 267.
    p = 10 + (std::uint64_t(at(data, 6) & 0x7F) << 21 | std::uint64_t(at(data, 7) & 0x7F) << 14 |
              std::uint64_t(at(data, 8) & 0x7F) << 7 | (at(data, 9) & 0x7F));
  }
  // p > n is tested first because n - p is unsigned and would wrap when the tag claims more than
  // the data holds.
  if (p > n || n - p < 4) return fail(std::string(kNoMp3DataText));
  std::vector<Frame> frames;
  while (n - p >= 4) {
    const auto f = kinds::mpeg_audio_frame(data.substr(p, 4));
    if (!f) {
      ++p;
      continue;
    }
    Frame fr{p, f->length, f->samples, f->rate, f->kbps};
    if (f->length > n - p) {
      fr.length = n - p;
      frames.push_back(fr);
      break;
    }
    frames.push_back(fr);
    p += f->length;
  }
  if (frames.empty()) return fail(std::string(kNoMp3DataText));

  const bool header = is_header_frame(data.substr(frames[0].offset, frames[0].length));
  Mp3Cut cut;
  // Points into frames, which must not grow from here on.
  std::vector<const Frame*> kept;
  double t0 = 0;
  std::size_t r = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const double t1 = t0 + static_cast<double>(f.samples) / f.rate;
    bool keep = !(header && i == 0);
    // Without ranges everything but an old header frame is kept. Ranges must be in ascending
    // order, since r never moves back and the scan stops at the first one starting at or after t1.
    // An overlap keeps the whole frame: with 1152 samples at 44.1 kHz, 1.00 to 1.01 s keeps just
    // the frame from 0.9927 to 1.0188.
    if (keep && !ranges.empty()) {
      while (r < ranges.size() && ranges[r].second <= t0) ++r;
      keep = false;
      for (std::size_t j = r; j < ranges.size() && ranges[j].first < t1; ++j)
        if (t1 > ranges[j].first && t0 < ranges[j].second) {
          keep = true;
          break;
        }
    }
    if (keep) {
      kept.push_back(&f);
      cut.bytes += f.length;
      // Dropped frames or skipped bytes in between start a new stretch; frames of 417 bytes at
      // 1000 and 1417 join into (1000, 834).
      if (!cut.slices.empty() && cut.slices.back().first + cut.slices.back().second == f.offset)
        cut.slices.back().second += f.length;
      else
        cut.slices.emplace_back(f.offset, f.length);
    }
    t0 = t1;
  }
  if (kept.empty()) return fail(std::string(kNoSoundInRangeText));
  cut.frames = kept.size();
  cut.info_frame = info_frame(data.substr(kept.front()->offset, 4), kept, cut.bytes);
  return cut;
}

}  // namespace tw::media::audio::detail
