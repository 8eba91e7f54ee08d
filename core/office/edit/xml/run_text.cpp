/*
 * Finds the one stretch in which two texts differ and writes it into a paragraph's runs. The texts
 * are compared by code point, and the runs are laid end to end as ranges over the old text. Each
 * keeps what lies outside the stretch, and one target run takes the inserted text. If the old text
 * is not the runs' texts joined, the ranges do not line up.
 */
#include "core/office/edit/xml/run_text.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace tw::office::edit {

namespace {

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8_next(text, pos));
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

bool is_run(const EditNode& node) { return node.is_element() && edit_local_name(node) == "r"; }

}  // namespace

void apply_text_to_runs(EditNode& paragraph, std::string_view old_utf8, std::string_view new_utf8,
                        const RunOps& ops) {
  if (old_utf8 == new_utf8) return;
  const std::u32string o = to_u32(old_utf8);
  const std::u32string n = to_u32(new_utf8);
  std::size_t p = 0;
  while (p < o.size() && p < n.size() && o[p] == n[p]) ++p;
  // The tail may not reach into the head: from "aa" to "aaa" p is 2, so s stays 0 and one "a" is
  // inserted.
  std::size_t s = 0;
  while (s < o.size() - p && s < n.size() - p && o[o.size() - 1 - s] == n[n.size() - 1 - s]) ++s;
  const std::size_t cut_end = o.size() - s;
  const std::u32string inserted = n.substr(p, n.size() - s - p);

  struct RunAt {
    std::size_t index;
    std::size_t start;
    std::size_t end;
    std::u32string text;
  };
  std::vector<RunAt> runs;
  std::size_t at = 0;
  for (std::size_t i = 0; i < paragraph.children.size(); ++i) {
    if (!is_run(paragraph.children[i])) continue;
    std::u32string text = to_u32(ops.text(paragraph.children[i]));
    runs.push_back({i, at, at + text.size(), std::move(text)});
    at += runs.back().text.size();
  }
  if (runs.empty()) {
    if (!inserted.empty()) {
      ops.append(paragraph, to_utf8(inserted));
      paragraph.self_closing = false;
    }
    return;
  }

  // At a border the run that ends there wins: with "ab" and "cd" and p = 2 it is "ab". For p = 0
  // the second loop finds the first run with text.
  std::size_t target = runs.size();
  for (std::size_t k = 0; k < runs.size() && target == runs.size(); ++k)
    if (runs[k].start < p && p <= runs[k].end) target = k;
  for (std::size_t k = 0; k < runs.size() && target == runs.size(); ++k)
    if (runs[k].start <= p && p < runs[k].end) target = k;
  if (target == runs.size()) target = runs.size() - 1;

  std::vector<std::size_t> removed;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const RunAt& run = runs[k];
    const auto clamp = [&](std::size_t x) {
      return x < run.start ? run.start : std::min(x, run.end);
    };
    const std::u32string& t = run.text;
    const std::size_t head = std::min(clamp(p) - run.start, t.size());
    const std::size_t tail = std::min(clamp(cut_end) - run.start, t.size());
    std::u32string next = t.substr(0, head);
    if (k == target) next += inserted;
    next += t.substr(tail);
    // This also drops a run that was empty before, unless it receives the inserted text.
    if (next.empty())
      removed.push_back(run.index);
    else if (next != t)
      ops.set_text(paragraph.children[run.index], to_utf8(next));
  }
  // Erasing from the back keeps the smaller indexes valid.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it)
    paragraph.children.erase(paragraph.children.begin() + std::ptrdiff_t(*it));
}

}  // namespace tw::office::edit
