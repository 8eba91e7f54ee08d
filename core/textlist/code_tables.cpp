#include "core/textlist/code_tables.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace tw::textlist::code_tables {

namespace {

// One character's UTF-8 bytes; `len` 0 where the table has no character. `exact`: the encoder
// writes the character as these very bytes.
struct Entry {
  char utf8[4] = {};
  std::uint8_t len = 0;
  bool exact = false;
};

constexpr std::uint16_t kNoCode = 0xFFFF;

}  // namespace

struct CodeTable {
  std::array<Entry, 256> single{};
  // Pairs by (lead - 0x80) << 8 | trail; only leads from 0x80 up that are no character alone.
  std::vector<Entry> pair = std::vector<Entry>(128 * 256);
  // Characters of the Basic Multilingual Plane to their bytes: below 0x100 one byte, else the
  // lead in the high half; kNoCode where the table has none.
  std::vector<std::uint16_t> back = std::vector<std::uint16_t>(0x10000, kNoCode);
  bool ascii_decodes_as_itself = false;
  bool ascii_encodes_as_itself = false;
};

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

struct SetCloser {
  void operator()(USet* s) const { uset_close(s); }
};

Converter open_converter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

void put_utf8(Entry& e, char32_t cp) {
  auto* b = reinterpret_cast<unsigned char*>(e.utf8);
  if (cp < 0x80) {
    b[0] = static_cast<unsigned char>(cp);
    e.len = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    e.len = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    e.len = 3;
  } else {
    b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    e.len = 4;
  }
}

// Decodes records of equal length, each ending in LF, in one call and answers for each record
// the one character its bytes before the LF gave, or nothing when they gave anything else (an
// error, no character, several characters, a byte read into the next record). The offsets ICU
// reports for each unit of output tie it to the bytes it came from.
std::optional<std::vector<std::optional<char32_t>>> decode_records(UConverter* conv,
                                                                   const std::string& input,
                                                                   std::size_t record) {
  const std::size_t records = input.size() / record;
  std::vector<UChar> units(input.size() * 4 + 16);
  std::vector<int32_t> offsets(units.size());
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(conv);
  // Malformed bytes are left out of the output; they only need to spoil their record.
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  UChar* target = units.data();
  const char* source = input.data();
  ucnv_toUnicode(conv, &target, units.data() + units.size(), &source, input.data() + input.size(),
                 offsets.data(), true, &status);
  if (U_FAILURE(status) || source != input.data() + input.size()) return std::nullopt;
  const std::size_t produced = static_cast<std::size_t>(target - units.data());

  // Per record: its units in order, checked as they come.
  struct Seen {
    std::vector<UChar> before_lf;
    bool lf = false, spoiled = false;
  };
  std::vector<Seen> seen(records);
  std::size_t last = 0;
  for (std::size_t k = 0; k < produced; ++k) {
    const int32_t off = offsets[k];
    if (off < 0) {
      // Output tied to no byte: the records around it cannot be trusted.
      seen[last].spoiled = true;
      if (last + 1 < records) seen[last + 1].spoiled = true;
      continue;
    }
    const std::size_t r = static_cast<std::size_t>(off) / record;
    const std::size_t at = static_cast<std::size_t>(off) % record;
    last = r;
    Seen& s = seen[r];
    if (at == 0 && !s.lf) {
      s.before_lf.push_back(units[k]);
    } else if (at == record - 1 && units[k] == u'\n' && !s.lf) {
      s.lf = true;
    } else {
      s.spoiled = true;
    }
  }
  std::vector<std::optional<char32_t>> out(records);
  for (std::size_t r = 0; r < records; ++r) {
    const Seen& s = seen[r];
    if (s.spoiled || !s.lf) continue;
    const auto& u = s.before_lf;
    char32_t cp = 0;
    if (u.size() == 1 && !U16_IS_SURROGATE(u[0])) {
      cp = u[0];
    } else if (u.size() == 2 && U16_IS_LEAD(u[0]) && U16_IS_TRAIL(u[1])) {
      cp = U16_GET_SUPPLEMENTARY(u[0], u[1]);
    } else {
      continue;
    }
    // A replacement character is what a converter gives for what it cannot read.
    if (cp == 0xFFFD) continue;
    out[r] = cp;
  }
  return out;
}

// Encodes each character of `cps` (of the Basic Multilingual Plane, no surrogates) followed by
// LF in one call, and answers for each the one or two bytes it became, or kNoCode when it became
// anything else. Characters without a byte form are skipped, as the strict encoder would stop.
std::optional<std::vector<std::uint16_t>> encode_records(UConverter* conv,
                                                         const std::vector<char32_t>& cps) {
  std::vector<UChar> input;
  input.reserve(cps.size() * 2);
  for (const char32_t cp : cps) {
    input.push_back(static_cast<UChar>(cp));
    input.push_back(u'\n');
  }
  std::vector<char> bytes(input.size() * 4 + 16);
  std::vector<int32_t> offsets(bytes.size());
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(conv);
  ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  char* target = bytes.data();
  const UChar* source = input.data();
  ucnv_fromUnicode(conv, &target, bytes.data() + bytes.size(), &source, input.data() + input.size(),
                   offsets.data(), true, &status);
  if (U_FAILURE(status) || source != input.data() + input.size()) return std::nullopt;
  const std::size_t produced = static_cast<std::size_t>(target - bytes.data());

  struct Seen {
    std::uint8_t b[2] = {};
    std::size_t n = 0;
    bool lf = false, spoiled = false;
  };
  std::vector<Seen> seen(cps.size());
  std::size_t last = 0;
  for (std::size_t k = 0; k < produced; ++k) {
    const int32_t off = offsets[k];
    if (off < 0) {
      seen[last].spoiled = true;
      if (last + 1 < seen.size()) seen[last + 1].spoiled = true;
      continue;
    }
    const std::size_t r = static_cast<std::size_t>(off) / 2;
    last = r;
    Seen& s = seen[r];
    const auto byte = static_cast<std::uint8_t>(bytes[k]);
    if (off % 2 == 0 && !s.lf && s.n < 2) {
      s.b[s.n++] = byte;
    } else if (off % 2 == 1 && byte == '\n' && !s.lf) {
      s.lf = true;
    } else {
      s.spoiled = true;
    }
  }
  std::vector<std::uint16_t> out(cps.size(), kNoCode);
  for (std::size_t r = 0; r < cps.size(); ++r) {
    const Seen& s = seen[r];
    if (s.spoiled || !s.lf || s.n == 0) continue;
    // Two bytes must start with a lead byte of 0x80 or more to be told from one byte.
    if (s.n == 2 && s.b[0] < 0x80) continue;
    out[r] = s.n == 1 ? std::uint16_t{s.b[0]} : static_cast<std::uint16_t>(s.b[0] << 8 | s.b[1]);
  }
  return out;
}

// The first characters of the encoder's mappings of several characters: where one of them stands,
// what the encoder writes depends on what follows, so the table leaves them to ICU.
std::optional<std::vector<char32_t>> sequence_starts(UConverter* conv) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USet, SetCloser> set(uset_openEmpty());
  ucnv_getUnicodeSet(conv, set.get(), UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::vector<char32_t> starts;
  const int32_t items = uset_getItemCount(set.get());
  for (int32_t i = 0; i < items; ++i) {
    UChar32 start = 0, end = 0;
    UChar str[64];
    status = U_ZERO_ERROR;
    const int32_t len = uset_getItem(set.get(), i, &start, &end, str, 64, &status);
    if (len == 0) continue;  // a range of single characters
    if (U_FAILURE(status)) return std::nullopt;
    UChar32 first = 0;
    int32_t at = 0;
    U16_NEXT(str, at, len, first);
    starts.push_back(static_cast<char32_t>(first));
  }
  return starts;
}

std::unique_ptr<CodeTable> build(const char* decoder, const char* encoder) {
  Converter dec = open_converter(decoder);
  Converter enc = open_converter(encoder);
  if (!dec || !enc) return nullptr;
  auto t = std::make_unique<CodeTable>();

  // Every byte alone.
  std::string singles;
  for (int b = 0; b < 256; ++b) {
    singles.push_back(static_cast<char>(b));
    singles.push_back('\n');
  }
  const auto single_cps = decode_records(dec.get(), singles, 2);
  if (!single_cps || (*single_cps)[std::size_t{'\n'}] != U'\n') return nullptr;
  std::vector<char32_t> decoded;
  t->ascii_decodes_as_itself = true;
  for (int b = 0; b < 256; ++b) {
    const auto cp = (*single_cps)[static_cast<std::size_t>(b)];
    if (b < 0x80 && cp != char32_t(b)) t->ascii_decodes_as_itself = false;
    if (!cp) continue;
    put_utf8(t->single[static_cast<std::size_t>(b)], *cp);
    decoded.push_back(*cp);
  }

  // Every pair of a byte from 0x80 up that is no character alone and any byte after it.
  std::string pairs;
  std::vector<std::size_t> pair_index;
  for (int lead = 0x80; lead < 0x100; ++lead) {
    if (t->single[static_cast<std::size_t>(lead)].len) continue;
    for (int trail = 0; trail < 256; ++trail) {
      pairs.push_back(static_cast<char>(lead));
      pairs.push_back(static_cast<char>(trail));
      pairs.push_back('\n');
      pair_index.push_back(static_cast<std::size_t>((lead - 0x80) << 8 | trail));
    }
  }
  if (!pairs.empty()) {
    const auto pair_cps = decode_records(dec.get(), pairs, 3);
    if (!pair_cps) return nullptr;
    for (std::size_t r = 0; r < pair_index.size(); ++r) {
      if (!(*pair_cps)[r]) continue;
      put_utf8(t->pair[pair_index[r]], *(*pair_cps)[r]);
      decoded.push_back(*(*pair_cps)[r]);
    }
  }

  // The way back, for the characters the tables give and ASCII.
  std::vector<char32_t> cps;
  std::vector<bool> listed(0x10000, false);
  for (char32_t c = 0; c < 0x80; ++c) decoded.push_back(c);
  for (const char32_t c : decoded) {
    if (c >= 0x10000 || (c >= 0xD800 && c <= 0xDFFF) || listed[c]) continue;
    listed[c] = true;
    cps.push_back(c);
  }
  const auto codes = encode_records(enc.get(), cps);
  const auto starts = sequence_starts(enc.get());
  if (!codes || !starts) return nullptr;
  for (std::size_t r = 0; r < cps.size(); ++r) t->back[cps[r]] = (*codes)[r];
  for (const char32_t c : *starts)
    if (c < 0x10000) t->back[c] = kNoCode;
  t->ascii_encodes_as_itself = true;
  for (char32_t c = 0; c < 0x80; ++c)
    if (char32_t{t->back[c]} != c) t->ascii_encodes_as_itself = false;

  // Which characters come back as the bytes they were read from.
  auto code_of = [](const Entry& e) -> std::optional<char32_t> {
    if (!e.len) return std::nullopt;
    std::size_t pos = 0;
    const char32_t cp = utf8_next(std::string_view(e.utf8, e.len), pos);
    return cp < 0x10000 ? std::optional(cp) : std::nullopt;
  };
  for (int b = 0; b < 256; ++b) {
    Entry& e = t->single[static_cast<std::size_t>(b)];
    const auto cp = code_of(e);
    e.exact = cp && t->back[*cp] == b;
  }
  for (int lead = 0x80; lead < 0x100; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      Entry& e = t->pair[static_cast<std::size_t>((lead - 0x80) << 8 | trail)];
      const auto cp = code_of(e);
      e.exact = cp && t->back[*cp] == (lead << 8 | trail);
    }
  }
  return t;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Makes `out` hold at least `size` bytes, leaving what it adds unwritten (it is written before
// it is read).
void grow_to(std::string& out, std::size_t size) {
  if (out.size() >= size) return;
  if (out.capacity() < size) out.reserve(std::max(size, out.capacity() * 2));
  out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

}  // namespace

const CodeTable* table_for(Encoding encoding, const char* decoder, const char* encoder) {
  constexpr std::size_t kCount = static_cast<std::size_t>(Encoding::XUserDefined) + 1;
  static std::array<std::once_flag, kCount> once;
  static std::array<std::unique_ptr<CodeTable>, kCount> tables;
  const auto i = static_cast<std::size_t>(encoding);
  if (i >= kCount || !decoder || !encoder) return nullptr;
  std::call_once(once[i], [&] { tables[i] = build(decoder, encoder); });
  return tables[i].get();
}

std::size_t decode_prefix(const CodeTable& t, std::string_view bytes, std::string& out,
                          bool& exact) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Worked in blocks: each has room for four bytes of text a byte read, and four to spare for
  // the whole-word stores.
  constexpr std::size_t kBlock = 65536;
  std::size_t used = out.size();
  // Room for text half as long again as the bytes (double-byte text in UTF-8) and a block more,
  // so that ordinary text is written without moving.
  if (out.capacity() < used + n + n / 2 + 4 * kBlock + 8)
    out.reserve(used + n + n / 2 + 4 * kBlock + 8);
  const bool ascii = t.ascii_decodes_as_itself;
  const bool ascii_exact = t.ascii_encodes_as_itself;
  bool all_exact = true;
  std::size_t i = 0;
  bool stopped = false;
  while (i < n && !stopped) {
    const std::size_t end = std::min(n, i + kBlock);
    grow_to(out, used + (end - i) * 4 + 8);
    char* p = out.data() + used;
    char* const begin = p;
    while (i < end) {
      const unsigned b = s[i];
      if (b < 0x80 && ascii) {
        // A run of ASCII, eight bytes a step once it is long enough.
        all_exact = all_exact && ascii_exact;
        *p++ = static_cast<char>(b);
        ++i;
        while (i + 8 <= end) {
          std::uint64_t w;
          std::memcpy(&w, s + i, 8);
          if (w & kHighBits) break;
          std::memcpy(p, &w, 8);
          p += 8;
          i += 8;
        }
        continue;
      }
      const Entry* e = &t.single[b];
      std::size_t took = 1;
      if (!e->len) {
        if (b < 0x80 || i + 1 >= n) {
          stopped = true;
          break;
        }
        e = &t.pair[(b - 0x80) << 8 | s[i + 1]];
        if (!e->len) {
          stopped = true;
          break;
        }
        took = 2;
      }
      std::memcpy(p, e->utf8, 4);
      p += e->len;
      all_exact = all_exact && e->exact;
      i += took;
    }
    used += static_cast<std::size_t>(p - begin);
  }
  out.resize(used);
  exact = all_exact;
  return i;
}

std::size_t encode_prefix(const CodeTable& t, std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t used = out.size();
  // A character of text takes at least as many bytes as its encoding here.
  grow_to(out, used + n + 8);
  auto* const begin = reinterpret_cast<unsigned char*>(out.data() + used);
  unsigned char* p = begin;
  const bool ascii = t.ascii_encodes_as_itself;
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80 && ascii) {
      // A run of ASCII, eight bytes a step once it is long enough.
      *p++ = s[i++];
      while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (w & kHighBits) break;
        std::memcpy(p, &w, 8);
        p += 8;
        i += 8;
      }
      continue;
    }
    const unsigned b = s[i];
    char32_t cp = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      cp = (b & 0x1F) << 6 | (s[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
               (s[i + 2] & 0xC0) == 0x80) {
      cp = (b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      // Overlong forms and surrogates are no characters.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
      len = 3;
    } else {
      break;
    }
    const std::uint16_t code = t.back[cp];
    // (Two bytes for an ASCII character would outgrow the room; ICU takes such a table.)
    if (code == kNoCode || (len == 1 && code >= 0x100)) break;
    if (code < 0x100) {
      *p++ = static_cast<unsigned char>(code);
    } else {
      *p++ = static_cast<unsigned char>(code >> 8);
      *p++ = static_cast<unsigned char>(code & 0xFF);
    }
    i += len;
  }
  out.resize(used + static_cast<std::size_t>(p - begin));
  return i;
}

}  // namespace tw::textlist::code_tables
