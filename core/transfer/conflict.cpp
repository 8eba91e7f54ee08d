/*
 * Settles what a transfer does when its destination name is already in use. decide_conflict first
 * tries the context's policy; when that gives no fixed decision, it gathers the facts of both
 * sides into a question, puts it to the asker and loops while a chosen name cannot be used.
 * Answers meant for the whole run are written back to ctx.policy, so later calls return without
 * asking. Time comparisons floor both sides to one granularity, and create_unique_named probes
 * numbered names through the backend.
 */
#include "core/transfer/conflict.h"

#include <fmt/format.h>

#include "core/vpath/names.h"

namespace tw::transfer {

namespace {

// FileTime counts 100 ns ticks, 10000000 to the second. This is the tick count at the start of
// 1970, subtracted before any conversion.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

using Int128 = __int128;

// Ticks times 100 can pass the 64-bit range, hence the 128-bit arithmetic. 15000000 ticks after
// 1970 become 1 * 1000000000 + 5000000 * 100 = 1500000000 ns.
Int128 unix_ns(fs::FileTime ft) {
  const std::int64_t t = ft - kUnixEpochTicks;
  return Int128(t / 10000000) * 1000000000 + Int128(t % 10000000) * 100;
}

// The callers divide by `g` only when this is false, which also keeps a zero granularity out of
// the division. Integer division truncates toward zero, so times before 1970 would round up
// instead of down.
bool compares_raw(fs::FileTime a, fs::FileTime b, std::chrono::nanoseconds g) {
  return g.count() < 2 || a < kUnixEpochTicks || b < kUnixEpochTicks;
}

// `a` earlier than `b` under the same flooring rule as `time_newer_than`.
bool earlier_than(fs::FileTime a, fs::FileTime b, std::chrono::nanoseconds g) {
  if (compares_raw(a, b, g)) return a < b;
  const Int128 n = g.count();
  return unix_ns(a) / n < unix_ns(b) / n;
}

std::optional<Decision> decision_of_policy(Policy p) {
  switch (p) {
    case Policy::Overwrite:
      return Decision{Decision::Kind::Overwrite, {}};
    case Policy::Skip:
      return Decision{Decision::Kind::Skip, {}};
    case Policy::Rename:
      return Decision{Decision::Kind::AutoRename, {}};
    case Policy::Newer:
      // No times are compared here; that is left to the receiver of the decision.
      return Decision{Decision::Kind::OverwriteIfNewer, {}};
    case Policy::Ask:
      // Ask has no fixed decision, and the empty result sends decide_conflict on to the question.
      break;
  }
  return std::nullopt;
}

// A missing or non-string name becomes an empty one and goes through the normal name check, where
// a plain get would throw.
std::string name_text(const json& answer) {
  auto it = answer.find("name");
  return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool time_newer_than(std::optional<fs::FileTime> a, std::optional<fs::FileTime> b,
                     std::chrono::nanoseconds g) {
  if (!a || !b) return true;
  if (compares_raw(*a, *b, g)) return *a > *b;
  // With g = 2 s, 1000 s and 1001 s both give 500, so neither is newer; 1002 s gives 501 and is
  // newer than both.
  const Int128 n = g.count();
  return unix_ns(*a) / n > unix_ns(*b) / n;
}

Result<std::optional<fs::FileTime>> modified_time_of(fs::FileBackend& backend,
                                                     std::string_view path,
                                                     const CancelToken& cancel) {
  auto st = backend.stat(path, true, cancel);
  if (!st) {
    // Absence is a success without a time, which time_newer_than then counts as later. Other
    // failures go back as errors.
    if (is_not_found_class(st.error())) return std::optional<fs::FileTime>();
    return std::unexpected(st.error());
  }
  return st->modified;
}

std::chrono::nanoseconds coarser_time_precision(TransferContext& ctx) {
  // The larger value is the coarser one. A copy stored in whole seconds must not look older just
  // because it lost the fraction its source still has.
  return std::max(ctx.source().capabilities().time_granularity,
                  ctx.destination().capabilities().time_granularity);
}

std::optional<std::int64_t> filetime_to_unix_ms(fs::FileTime ft) {
  if (ft < kUnixEpochTicks) return std::nullopt;
  const std::int64_t t = ft - kUnixEpochTicks;
  // For 1.2345 s after 1970, t is 12345000: 1 * 1000 + 2345000 / 10000 = 1234, the rest of the
  // millisecond being dropped.
  return t / 10000000 * 1000 + (t % 10000000) / 10000;
}

ConflictQuestion conflict_question(TransferContext& ctx, std::string_view source,
                                   std::string_view destination) {
  auto ms = [](const std::optional<fs::FileTime>& t) -> std::optional<std::int64_t> {
    return t ? filetime_to_unix_ms(*t) : std::nullopt;
  };
  // A failed stat is not reported from here: that side's fields keep their defaults and `newer`
  // stays "unknown".
  auto src = ctx.source().stat(source, true, ctx.cancel());
  auto dst = ctx.destination().stat(destination, true, ctx.cancel());
  ConflictQuestion q;
  q.src = std::string(source);
  q.dst = std::string(destination);
  if (src) {
    q.src_size = src->size;
    q.src_modified = ms(src->modified);
    q.src_is_dir = src->is_dir;
  }
  if (dst) {
    q.dst_size = dst->size;
    q.dst_modified = ms(dst->modified);
    q.dst_is_dir = dst->is_dir;
  }
  // Both times must be present, because time_newer_than counts a missing one as later and would
  // name a side without evidence.
  if (src && dst && src->modified && dst->modified) {
    const auto g = coarser_time_precision(ctx);
    if (earlier_than(*dst->modified, *src->modified, g))
      q.newer = "src";
    else if (time_newer_than(dst->modified, src->modified, g))
      q.newer = "dst";
    else
      q.newer = "same";
  }
  return q;
}

json conflict_prompt(TransferContext& ctx, std::string_view source, std::string_view destination) {
  return record_json<json>(conflict_question(ctx, source, destination));
}

Decision decide_conflict(TransferContext& ctx, std::string_view source, bool source_is_folder,
                         std::string_view destination, bool destination_is_folder) {
  if (auto d = decision_of_policy(ctx.policy)) return *d;
  AskDelegate* asker = ctx.options().asker;
  if (!asker) return {Decision::Kind::Skip, {}};

  // Sets the flag in the shared state as well as the one in this context, so the stop is recorded
  // beyond the returned decision.
  auto cancel = [&] {
    ctx.shared()->cancelled = true;
    ctx.stop = true;
    return Decision{Decision::Kind::Cancel, {}};
  };
  // Built once, before the loop. Asking again changes only the note, so the sizes and times shown
  // stay those of the first look.
  ConflictQuestion question = conflict_question(ctx, source, destination);
  for (;;) {
    auto answer =
        asker->ask("conflict", record_json<json>(question), ctx.options().progress.cancel);
    // A question that can no longer be answered stops the run as a cancel does.
    if (!answer || !answer->is_object()) return cancel();
    auto kind_it = answer->find("kind");
    const std::string kind =
        kind_it != answer->end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
    if (kind == "overwrite") return {Decision::Kind::Overwrite, {}};
    if (kind == "skip") return {Decision::Kind::Skip, {}};
    if (kind == "overwriteAll") {
      // Stored before returning, so the next conflict is settled by decision_of_policy and no
      // question is put.
      ctx.policy = Policy::Overwrite;
      return {Decision::Kind::Overwrite, {}};
    }
    if (kind == "skipAll") {
      ctx.policy = Policy::Skip;
      return {Decision::Kind::Skip, {}};
    }
    if (kind == "overwriteOlder") {
      ctx.policy = Policy::Newer;
      return {Decision::Kind::OverwriteIfNewer, {}};
    }
    if (kind == "autoRename") return {Decision::Kind::AutoRename, {}};
    if (kind == "cancel") return cancel();
    if (kind != "renameTo") return {Decision::Kind::Skip, {}};  // an unknown answer changes nothing

    const std::string name = name_text(*answer);
    if (auto refusal = vpath::check_file_name(name)) {
      question.note = std::string(*refusal);
      continue;
    }
    // The name must stay a single entry in the destination's folder: a slash or a dot name would
    // lead the joined path elsewhere, and a NUL would cut it short in a C call.
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      question.note = "含有不能用的字元 < > : \" / \\ | ? *";
      continue;
    }
    std::string candidate = join_path(parent_path(destination), name);
    // Links are not followed, so a dangling link counts as taken.
    auto st = ctx.destination().stat(candidate, false, ctx.cancel());
    if (st) {
      question.note = std::string(kNameTakenText);
      continue;
    }
    if (is_not_found_class(st.error())) return {Decision::Kind::RenameTo, std::move(candidate)};
    // Any other stat failure leaves it unknown whether the name is free, so its message becomes
    // the note and the user is asked again.
    question.note = st.error().message;
  }
}

// The ".tar.gz" match ignores case, but the returned tail keeps the original spelling. Both
// results are views into `name`, which must outlive them.
std::pair<std::string_view, std::string_view> split_unique_stem(std::string_view name) {
  constexpr std::string_view kTarGz = ".tar.gz";
  if (name.size() >= kTarGz.size()) {
    std::string_view tail = name.substr(name.size() - kTarGz.size());
    bool is_tar_gz = true;
    for (std::size_t i = 0; i < tail.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(tail[i])) != kTarGz[i]) is_tar_gz = false;
    if (is_tar_gz) {
      // With nothing before ".tar.gz" the whole name is the stem, so the number goes at the end.
      if (name.size() == kTarGz.size()) return {name, {}};
      return {name.substr(0, name.size() - kTarGz.size()), tail};
    }
  }
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension: ".bashrc" stays whole, while "a.b.c"
  // splits into "a.b" and ".c".
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

Result<std::string> create_unique_named(fs::FileBackend& backend, std::string_view wanted,
                                        const CancelToken& cancel) {
  bool taken = false;
  if (auto st = backend.stat(wanted, true, cancel); st) {
    taken = true;
  } else if (is_not_found_class(st.error())) {
    // A link whose target is missing still holds the name.
    auto link = backend.stat(wanted, false, cancel);
    if (link)
      taken = true;
    else if (!is_not_found_class(link.error()))
      return std::unexpected(link.error());
  } else {
    // Following the link failed for a reason other than absence. If the entry itself can be
    // examined, the name is taken; if it is absent, the first error is the one returned.
    auto link = backend.stat(wanted, false, cancel);
    if (!link) {
      if (!is_not_found_class(link.error())) return std::unexpected(link.error());
      return std::unexpected(st.error());
    }
    taken = true;
  }
  if (!taken) return std::string(wanted);

  const std::string parent = parent_path(wanted);
  auto [stem, ext] = split_unique_stem(last_name(wanted));
  // Numbering starts at 2, the taken name counting as the first. A stat failure other than absence
  // ends the search, since it does not show that the name is free.
  for (int n = 2; n <= 99999; ++n) {
    std::string candidate = join_path(parent, fmt::format("{} ({}){}", stem, n, ext));
    auto st = backend.stat(candidate, false, cancel);
    if (!st) {
      if (is_not_found_class(st.error())) return candidate;
      return std::unexpected(st.error());
    }
  }
  // Never hand back a taken name: the caller would write over it.
  return fail(fmt::format("{}: no free name left (tried up to {} (99999){})", wanted, stem, ext),
              "already-exists");
}

}  // namespace tw::transfer
