// Fuzz target: any text as the model's answer to every feature whose reply is one JSON object.
// Each reader either fails with a parse error or gives a result within its contract.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ai/features/cmdfind.h"
#include "core/ai/features/dedupe.h"
#include "core/ai/features/diagnose.h"
#include "core/ai/features/diff_explain.h"
#include "core/ai/features/failures.h"
#include "core/ai/features/judge.h"
#include "core/ai/features/mkdirs.h"
#include "core/ai/features/nlsearch.h"
#include "core/ai/features/rename.h"
#include "core/ai/features/select.h"
#include "core/ai/features/summary.h"
#include "core/ai/features/whatis.h"

namespace {

using namespace tw::ai;

// Traps instead of using `assert`, so a broken promise also stops the run in builds that define
// NDEBUG.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Does nothing for a success. For a failure the kind must be Parse, since the readers are given
// only text and have nothing else that could fail.
template <class R>
void only_parse_errors(const R& result) {
  if (!result) check(result.error().kind == AiErrorKind::Parse);
}

}  // namespace

// Gives the same bytes to each reader in turn, so one input exercises them all. The bytes may be
// empty, hold zeros or be broken UTF-8, and no terminator follows them, so the length has to
// travel with the pointer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  std::vector<AiEntry> entries(3);
  // Two entries share the name "dup", so a reply that goes by name can meet a name that stands for
  // more than one file.
  for (std::uint64_t i = 0; i < entries.size(); ++i) entries[i] = {i, i == 2 ? "a" : "dup"};
  if (auto m = parse_select_reply(reply)) {
    const SelectOutcome out = apply_select_matches(entries, *m);
    // An upper bound and not an equality: the number of entries is added to leave room for a match
    // whose name fits two of them.
    check(out.ids.size() + out.unmatched <= m->size() + entries.size());
  } else {
    only_parse_errors(m);
  }
  // The count must be three whatever ids the reply held, be they unknown, repeated or none.
  if (auto r = parse_rename_reply(reply))
    check(apply_renames(entries, *r).size() == entries.size());
  else
    only_parse_errors(r);
  if (auto w = parse_whatis_reply(reply)) {
    const WhatisJoin j = apply_whatis(entries, *w);
    // An answer that was read is either joined to an entry or counted as skipped, so none may
    // vanish between the two.
    check(j.answers.size() + j.skipped == w->size() && j.answers.size() <= entries.size());
  } else {
    only_parse_errors(w);
  }
  const std::vector<std::size_t> positions = {2, 0, 1};
  if (auto v = parse_judge_reply(reply)) {
    const JudgeOutcome o = apply_judge_verdicts(positions, *v);
    // A position without a verdict must be counted as missing, so both counts together give the 3
    // positions asked about.
    check(o.verdicts.size() + o.missing == positions.size());
  } else {
    only_parse_errors(v);
  }
  const std::vector<FailureGroup> groups = {{"a", 2}, {"b", 1}};
  if (auto e = parse_failexplain_reply(reply, groups))
    check(e->size() <= groups.size());
  else
    only_parse_errors(e);
  const std::vector<GroupIn> dupes = {{1, {{"x", {}}, {"y", {}}}}, {1, {{"z", {}}, {"w", {}}}}};
  if (auto k = parse_dedupe_reply(reply)) {
    const std::vector<std::size_t> taken = {0, 1};
    const DedupeOutcome o = apply_dedupe_keep(taken, dupes, *k);
    // `taken` names both groups, so picks and missing must add up to 2 even when the reply
    // mentions neither.
    check(o.picks.size() + o.missing == 2);
  } else {
    only_parse_errors(k);
  }
  if (auto f = parse_mkdirs_reply(reply))
    check(!f->names.empty() && f->names.size() <= 500);
  else
    only_parse_errors(f);
  if (auto c = parse_nlsearch_reply(reply)) {
    // Either limit may be absent. Only when both are present must they be in order, and equal
    // limits are allowed.
    check(!c->min_size || !c->max_size || *c->min_size <= *c->max_size);
    check(!c->modified_after || is_valid_date(*c->modified_after));
  } else {
    only_parse_errors(c);
  }
  if (auto s = parse_summary_reply(reply))
    check(s->points.size() <= 8 && s->keywords.size() <= 8);
  else
    only_parse_errors(s);
  const std::vector<CommandInfo> commands = {{"a", "A", "g"}, {"b", "B", "g"}};
  if (auto h = parse_cmdfind_reply(reply, commands))
    check(h->size() <= commands.size());
  else
    only_parse_errors(h);
  if (auto d = parse_diagnose_reply(reply))
    check(!d->summary.empty() || !d->steps.empty());
  else
    only_parse_errors(d);
  if (auto x = parse_explain_reply(reply)) {
    std::vector<ExplainHunk> hunks(2);
    hunks[1].id = 1;
    const ExplainResult r = apply_explain_changes(hunks, x->changes);
    // A hunk the reply leaves out must show up in `missing`, so the sum stays 2.
    check(r.changes.size() + r.missing == hunks.size());
  } else {
    only_parse_errors(x);
  }
  return 0;
}
