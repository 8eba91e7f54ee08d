/*
 * Rebuilds a text compare from two local files and turns it into either a preview of what an AI
 * request would carry or the AI's explanation itself. Both commands load through the same helper
 * and hash the result with the same function, so equal files and options give equal snapshots. The
 * preview hands that snapshot out. The explanation computes it again and compares it before it
 * looks at the target or calls the provider, then joins the parsed reply back to the local hunks.
 * No state is kept between the two calls; the caller brings the snapshot and target back.
 */
#include "app/cmds/ai_explain.h"

#include <openssl/evp.h>

#include <algorithm>

#include "app/ai/features/entries.h"
#include "app/ai/features/feature_commands.h"
#include "app/cmds/transfer_jobs.h"
#include "app/lang/lang.h"
#include "base/utf8.h"
#include "contract/ai_explain.h"
#include "core/ai/client/client.h"
#include "core/compare/text_diff.h"

namespace tw::app {

std::string explain_snapshot(const ExplainInput& input) {
  // The ordered JSON type keeps keys as inserted, so the order of the assignments below is part of
  // the digest. Moving or renaming a key changes every snapshot.
  ojson hunks = ojson::array();
  for (const auto& h : input.diff.hunks) {
    ojson o = ojson::object();
    o["id"] = h.id;
    o["leftLine"] = h.left_line;
    o["rightLine"] = h.right_line;
    o["lines"] = h.lines;
    if (h.more_lines > 0) o["moreLines"] = h.more_lines;
    o["changed"] = h.changed;
    hunks.push_back(std::move(o));
  }
  ojson body = ojson::object();
  body["hunks"] = std::move(hunks);
  body["total_hunks"] = input.diff.hunk_count;
  body["chars"] = input.diff.chars_sent;
  // Null means the new text is not sent, which must hash differently from an empty text that is
  // sent.
  body["file"] = input.diff.new_file ? ojson(*input.diff.new_file) : ojson(nullptr);
  body["file_chars"] = input.diff.new_file_chars;
  const std::string text =
      to_json_text(ojson::array({std::move(body), input.old_name, input.new_name}));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High half of each byte first: 0xfc becomes "fc".
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

namespace {

// The failure values of `ed_ai_explain`, which the page sorts by shape: a JSON text, or the
// flow error's object.
Error explain_value(nlohmann::ordered_json value) {
  // A string value becomes the message as it stands, without JSON quotes, while the detail keeps
  // it as a JSON value.
  Error out(value.is_string() ? value.get<std::string>() : value.dump());
  out.detail = std::make_shared<const nlohmann::ordered_json>(std::move(value));
  return out;
}
Error flow_error(ai_features::AskFlowKind kind) {
  return explain_value(ai_features::ask_error_json(ai_features::AskFlowError::of(kind)));
}
Error flow_ai_error(const ai::AiError& e) {
  return explain_value(ai_features::ask_error_json(ai_features::AskFlowError::wrap(e)));
}

std::string last_name(const std::string& path) {
  // "/a/old.txt" gives "old.txt"; a path ending in '/' would leave an empty name, so the whole
  // path is used instead.
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return utf8_lossy(name.empty() ? path : name);
}

Result<ExplainInput> load_explain_input(const TypedPlace& left, const TypedPlace& right,
                                        bool ignore_case, bool ignore_space) {
  // Both sides are checked before either file is loaded.
  for (const auto* p : {&left, &right})
    if (p->place.on_server()) return fail(std::string(kRemoteRefusalText));
  auto outcome = TW_TRY(compare::load_text_for_diff(left.place.normal, right.place.normal,
                                                    {ignore_case, ignore_space}));
  const auto* diff = std::get_if<compare::TextDiff>(&outcome);
  if (!diff) return fail(std::string(kExplainBinaryText));
  return ExplainInput{ai::diff_hunks_for_ai(diff->rows), last_name(left.place.normal),
                      last_name(right.place.normal)};
}

bool any_cut(const ExplainInput& input) {
  return std::ranges::any_of(input.diff.hunks, [](const auto& h) { return h.more_lines > 0; });
}

Result<DiffExplainPreview> ed_ai_explain_preview(Call&, const cmd::EdAiExplainPreview::Args& a) {
  auto input = TW_TRY(load_explain_input(a.left, a.right, a.ignore_case, a.ignore_space));
  return DiffExplainPreview{
      explain_snapshot(input),   input.diff.hunks.size(), input.diff.hunk_count,
      input.diff.chars_sent,     any_cut(input),          input.diff.new_file.has_value(),
      input.diff.new_file_chars, input.old_name,          input.new_name};
}

// The client of the provider in force, when the confirmed target is still the one in force.
Result<ai::AiClient> confirmed_target_client(const ai::DocumentTarget& confirmed) {
  auto client = ai_features::confirmed_target_client(ai_features::sources_in_force(), confirmed);
  if (!client) return fail(explain_value(ai_features::ask_error_json(client.error())));
  return std::move(*client);
}

constexpr float kExplainTemperature = 0.2f;

Result<DiffExplanation> ed_ai_explain(Call&, const cmd::EdAiExplain::Args& a) {
  // The error is not passed on with TW_TRY as in the preview: here a plain message must first be
  // wrapped as a JSON string.
  auto loaded = load_explain_input(a.left, a.right, a.ignore_case, a.ignore_space);
  if (!loaded) return fail(explain_value(nlohmann::ordered_json(loaded.error().message)));
  const ExplainInput& input = *loaded;
  // Comes before the empty check, so equal files answer "no difference" only to a caller holding
  // their current snapshot.
  if (explain_snapshot(input) != a.snapshot)
    return fail(flow_error(ai_features::AskFlowKind::SnapshotChanged));
  if (input.diff.hunks.empty())
    return fail(explain_value(nlohmann::ordered_json(kExplainNoDifferenceText)));
  const ai::DocumentTarget target = ai_features::target_of(a.target);
  auto client = TW_TRY(confirmed_target_client(target));

  const auto& hunks = input.diff.hunks;
  const auto messages =
      ai::explain_diff_prompt(input.old_name, input.new_name, hunks, input.diff.new_file,
                              input.diff.new_file_chars, ai_answer_language());
  // One hunk allows 710 tokens; 67 allow 7970, and from 68 on the cap of 8000 holds. The sum is
  // 64-bit and capped before the narrowing cast.
  const auto limit = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(600 + 110 * static_cast<std::uint64_t>(hunks.size()), 8000));
  auto reply =
      ai::chat_complete_checked(client, target.model, messages, limit, kExplainTemperature, {});
  if (!reply) return fail(flow_ai_error(reply.error()));
  auto parsed = ai::parse_explain_reply(reply->text);
  if (!parsed) return fail(flow_ai_error(parsed.error()));
  const auto joined = ai::apply_explain_changes(hunks, parsed->changes);

  DiffExplanation out;
  out.summary = std::move(parsed->summary);
  for (const auto& change : joined.changes) {
    // Row and line numbers come from the local hunk, not from the reply; an id without a hunk
    // yields no item.
    const auto hunk = std::ranges::find(hunks, change.id, &ai::ExplainHunk::id);
    if (hunk == hunks.end()) continue;
    out.items.push_back(DiffExplainItem{change.id, change.type, change.importance, change.text,
                                        hunk->row, hunk->left_line, hunk->right_line});
  }
  out.hunks = hunks.size();
  out.total_hunks = input.diff.hunk_count;
  out.truncated = any_cut(input);
  // With one hunk 0 and reply ids 0, 0 and 7, the first entry is kept, two count as dropped and
  // none is unexplained.
  out.unexplained = joined.missing;
  out.dropped = joined.dropped;
  // A reply without usage figures reports 0.
  out.prompt_tokens = reply->usage.prompt_tokens.value_or(0);
  out.completion_tokens = reply->usage.completion_tokens.value_or(0);
  return out;
}

}  // namespace

std::vector<CommandRow> ai_explain_rows() {
  return {typed_row<cmd::EdAiExplainPreview>(ed_ai_explain_preview),
          typed_row<cmd::EdAiExplain>(ed_ai_explain)};
}

}  // namespace tw::app
