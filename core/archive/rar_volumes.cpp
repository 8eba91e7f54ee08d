/*
 * Works out which files make up a RAR volume set from one path and what lies beside it.
 * rar_volume_set tries the ".partN.rar" naming first, where the folder's names show both the
 * volumes and the gaps, and otherwise walks the older naming until a file is absent. It sees the
 * folder only through two callbacks. backend_volume_folder makes these over a backend that they
 * hold by reference, so the backend must outlive them, while the cancel token is copied.
 */
#include "core/archive/rar_volumes.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tw::archive {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equal_ci(text.substr(text.size() - suffix.size()), suffix);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

}  // namespace

std::optional<PartVolumeName> parse_part_volume_name(std::string_view name) {
  // The last ".part", whatever its case.
  std::size_t at = std::string_view::npos;
  // Searches backwards. The decrement in the condition makes the first position tried size - 5,
  // the last where ".part" fits: 6 for the 11 characters of "a.part1.rar", found at 1. Names under
  // five characters start at 0 and skip the loop, which keeps the unsigned subtraction from
  // wrapping.
  for (std::size_t i = name.size() >= 5 ? name.size() - 5 + 1 : 0; i-- > 0;) {
    if (equal_ci(name.substr(i, 5), ".part")) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + 5;
  std::uint64_t number = 0;
  while (end < name.size() && is_digit(name[end])) {
    number = number * 10 + static_cast<unsigned>(name[end] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however many digits follow.
    if (number > 0xffffffffu) return std::nullopt;
    ++end;
  }
  if (end == at + 5 || !equal_ci(name.substr(end), ".rar")) return std::nullopt;
  return PartVolumeName{std::string(name.substr(0, at + 5)), static_cast<std::uint32_t>(number),
                        end - (at + 5)};
}

VolumeFolder backend_volume_folder(fs::FileBackend& backend, const CancelToken& cancel) {
  VolumeFolder f;
  f.names = [&backend, cancel](std::string_view folder) {
    std::vector<std::string> out;
    auto it = backend.read_dir(folder, cancel);
    if (!it) return out;
    while (auto item = (*it)->next()) {
      // What could be read so far counts.
      if (!*item) break;
      out.push_back((*item)->name);
    }
    return out;
  };
  f.is_file = [&backend, cancel](std::string_view path) {
    auto st = backend.stat(path, true, cancel);
    return st && !st->is_dir;
  };
  return f;
}

RarVolumeSet rar_volume_set(std::string_view path, const VolumeFolder& folder) {
  RarVolumeSet set;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) {
    set.volumes.emplace_back(path);
    return set;
  }
  const std::string_view dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  const std::string_view name = path.substr(slash + 1);

  if (const auto part = parse_part_volume_name(name)) {
    std::set<std::uint32_t> numbers;
    for (const auto& n : folder.names(dir)) {
      const auto other = parse_part_volume_name(n);
      // Equal width keeps "a.part1.rar" and "a.part01.rar" in separate sets.
      if (other && other->width == part->width && equal_ci(other->prefix, part->prefix))
        numbers.insert(other->number);
    }
    numbers.erase(0);  // never part of a set
    // Numbers 1, 2 and 4 give a highest of 4 and report 3 as missing. If nothing matched, the
    // range is just 1, so the first volume is reported.
    const std::uint32_t max = numbers.empty() ? 1 : *numbers.rbegin();
    for (std::uint64_t n = 1; n <= max; ++n) {
      const std::string file = fmt::format("{}{:0{}}.rar", part->prefix, n, part->width);
      if (numbers.contains(static_cast<std::uint32_t>(n)))
        set.volumes.push_back(join(dir, file));
      else
        set.missing.push_back(file);
    }
    return set;
  }

  std::string base;
  if (ends_with_ci(name, ".rar")) {
    base = name.substr(0, name.size() - 4);
  } else if (const auto dot = name.rfind('.');
             dot != std::string_view::npos && name.size() - dot == 4 &&
             (lower(name[dot + 1]) == 'r' || lower(name[dot + 1]) == 's') &&
             is_digit(name[dot + 2]) && is_digit(name[dot + 3])) {
    base = name.substr(0, dot);
  } else {
    set.volumes.emplace_back(path);
    return set;
  }
  set.volumes.push_back(join(dir, base + ".rar"));
  // The order is r00 to r99, then s00 to s99. The first absent file ends the set, so `missing`
  // stays empty for this naming.
  for (const char letter : {'r', 's'}) {
    for (int n = 0; n < 100; ++n) {
      const std::string next = join(dir, fmt::format("{}.{}{:02}", base, letter, n));
      if (!folder.is_file(next)) return set;
      set.volumes.push_back(next);
    }
  }
  return set;
}

std::string missing_volumes_text(const std::vector<std::string>& missing) {
  return fmt::format("缺少分卷:{}。請把所有分卷放在同一個資料夾", fmt::join(missing, "、"));
}

}  // namespace tw::archive
