/*
 * Reads the lines of a checksum file into entries and writes an entry back as a line. The walk
 * over the text strips each line, drops blanks and comments, and hands the rest to the SFV parser
 * for CRC-32 or to the digest parser for the other algorithms. Both parsers yield lower-case
 * digests and '/' separators, whatever the source used. A callback takes each entry and can stop
 * the walk; the collecting variant is built on it.
 */
#include "core/checksum/checksum_file.h"

#include <algorithm>

#include "base/utf8.h"

namespace tw::checksum {

namespace {

bool is_hex_of(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Where the first white-space character starts and where it ends; none without one.
std::optional<std::pair<std::size_t, std::size_t>> first_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    // utf8_next moves `pos` past the character while `at` keeps its start, so white space of
    // several bytes is cut out whole.
    if (is_white_space(utf8_next(s, pos))) return std::pair{at, pos};
  }
  return std::nullopt;
}

// Runs forward and keeps the latest hit, since characters are decoded from their first byte.
std::optional<std::pair<std::size_t, std::size_t>> last_space(std::string_view s) {
  std::optional<std::pair<std::size_t, std::size_t>> found;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    if (is_white_space(utf8_next(s, pos))) found = std::pair{at, pos};
  }
  return found;
}

std::string local_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::optional<ChecksumEntry> parse_digest_line(std::string_view line, std::size_t n) {
  // A tagged line such as "SHA256 (a) = ..." fails here, because "SHA256" is no full digest, and
  // falls through to the second form.
  if (auto sp = first_space(line); sp && is_hex_of(line.substr(0, sp->first), n)) {
    std::string_view rest = line.substr(sp->second);
    // Drops one mark only: "<digest> **x" names the file "*x".
    if (!rest.empty() && (rest.front() == '*' || rest.front() == ' ')) rest.remove_prefix(1);
    rest = trim_white_space(rest);
    if (rest.empty()) return std::nullopt;
    return ChecksumEntry{local_name(rest), ascii_lowered(line.substr(0, sp->first))};
  }
  // The first " (" and the last ") = " bound the name, so "MD5 (a (1).txt) = ..." gives "a
  // (1).txt". The tag word is not compared; the digest's length decides.
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(") = ");
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close)
    return std::nullopt;
  const std::string_view digest = trim_white_space(line.substr(close + 4));
  if (!is_hex_of(digest, n)) return std::nullopt;
  return ChecksumEntry{local_name(trim_white_space(line.substr(open + 2, close - open - 2))),
                       ascii_lowered(digest)};
}

// The CRC stands last, so splitting at the last white space keeps blanks inside the name.
std::optional<ChecksumEntry> parse_sfv_line(std::string_view line) {
  const auto sp = last_space(line);
  if (!sp) return std::nullopt;
  const std::string_view crc = line.substr(sp->second);
  const std::string_view name = trim_white_space(line.substr(0, sp->first));
  if (!is_hex_of(crc, 8) || name.empty()) return std::nullopt;
  return ChecksumEntry{local_name(name), ascii_lowered(crc)};
}

}  // namespace

std::optional<Algo> checksum_kind_from_ext(std::string_view ext) {
  const std::string e = ascii_lowered(ext);
  if (e == "sfv") return Algo::Crc32;
  if (e == "md5" || e == "md5sum") return Algo::Md5;
  if (e == "sha1" || e == "sha1sum") return Algo::Sha1;
  if (e == "sha256" || e == "sha256sum") return Algo::Sha256;
  return std::nullopt;
}

std::optional<Algo> checksum_kind_of_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot is no extension: ".md5" has no kind.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return checksum_kind_from_ext(name.substr(dot + 1));
}

std::uint64_t for_each_checksum_entry(std::string_view text, Algo algo,
                                      const std::function<bool(ChecksumEntry&&)>& on_entry) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::uint64_t bad_lines = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Advanced before any `continue`, so skipped lines cannot stall the loop; after the last line
    // it passes text.size() and ends it.
    start = end + 1;
    while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto entry = algo == Algo::Crc32 ? parse_sfv_line(line) : parse_digest_line(line, hex_digits(algo));
    if (!entry) {
      // Counted and passed over; if the callback stops the walk, later bad lines are not in the
      // count.
      ++bad_lines;
    } else if (!on_entry(std::move(*entry))) {
      break;
    }
  }
  return bad_lines;
}

ParsedChecksums parse_checksum_lines(std::string_view text, Algo algo) {
  ParsedChecksums out;
  out.bad_lines = for_each_checksum_entry(text, algo, [&](ChecksumEntry&& entry) {
    out.entries.push_back(std::move(entry));
    return true;
  });
  return out;
}

std::string checksum_line(Algo algo, std::string_view name, std::string_view digest) {
  std::string line;
  if (algo == Algo::Crc32) {
    line.append(name).push_back(' ');
    for (char c : digest) line.push_back((c >= 'a' && c <= 'f') ? static_cast<char>(c - 32) : c);
    line.append("\r\n");
  } else {
    line.append(digest).append(" *").append(local_name(name)).push_back('\n');
  }
  return line;
}

}  // namespace tw::checksum
