// The AI judging of search results: the preview tells the page what would be sent and binds it
// with a snapshot; the send recomputes the same data, refuses when it changed, and sends it in
// batches one after the other, answering one verdict per file.
#include <algorithm>
#include <memory>

#include "app/ai/features/feature_commands.h"
#include "app/ai/features/judge_files.h"
#include "app/contract/contract_support.h"
#include "app/lang/lang.h"
#include "contract/ai_judge.h"
#include "core/ai/features/judge.h"
#include "core/fs/local_backend.h"

namespace tw::app {

namespace {

using ai_features::AiSources;
using ai_features::AskFlowError;
using ai_features::AskFlowKind;
using ai_features::flow_failure;

// One request holds at most this many rows and this much row text.
constexpr std::size_t kBatchRows = 200;
constexpr std::uint64_t kBatchChars = 150'000;

// The batch the page's list makes once its files are prepared, or the preparation's refusal.
Result<ai::JudgeItems> judge_batch(const std::vector<JudgeFileIn>& in, bool include_content) {
  std::vector<ai::JudgeFile> files = ai_features::de_judge_files(in);
  const fs::FileBackendPtr local = fs::make_local_backend();
  TW_TRY(ai_features::prepare_judge_files(files, include_content, *local));
  return ai::build_judge_items(files);
}

ai::DocumentTarget target_of(const DocumentTarget& t) {
  return ai::DocumentTarget{t.provider, t.host,       t.base,           t.route,
                            t.model,    t.text_bytes, t.question_bytes, t.web_search};
}

std::unexpected<Error> judge_refused(std::string message) {
  return flow_failure(AskFlowError::wrap(ai::AiError::parse(std::move(message))));
}

Result<AiJudgePreview> ai_judge_preview(Call&, const cmd::AiJudgePreview::Args& args) {
  auto batch = judge_batch(args.files, args.include_content);
  if (!batch) return ai_features::input_refused(batch.error().message);
  return AiJudgePreview{.snapshot = ai::judge_snapshot_digest(*batch),
                        .files = batch->items.size(),
                        .skipped = batch->skipped,
                        .chars = batch->bytes,
                        .content_allowed = args.files.size() < ai_features::kJudgeContentFileLimit};
}

Result<AiJudgeResult> ai_judge(const AiSources& s, const cmd::AiJudge::Args& args) {
  if (ai_features::trimmed_request(args.description).empty())
    return judge_refused("請先描述要找什麼");
  if (args.files.empty()) return judge_refused("沒有搜尋結果可以判斷:請先搜尋");
  auto prepared = judge_batch(args.files, args.include_content);
  if (!prepared) return judge_refused(prepared.error().message);
  const ai::JudgeItems& batch = *prepared;
  if (ai::judge_snapshot_digest(batch) != args.snapshot)
    return flow_failure(AskFlowKind::SnapshotChanged);
  const ai::DocumentTarget target = target_of(args.target);
  auto client = ai_features::confirmed_target_client(s, target);
  if (!client) return flow_failure(client.error());

  const std::string language = ai_answer_language();
  const std::string keyword = ai_features::trimmed_request(args.keyword);
  const std::string description = ai_features::trimmed_request(args.description);
  AiJudgeResult out{.sent = batch.items.size(), .skipped = batch.skipped};
  std::vector<ai::JudgeVerdict> verdicts;
  for (std::size_t start = 0; start < batch.items.size();) {
    std::size_t end = start;
    std::uint64_t chars = 0;
    while (end < batch.items.size() && end - start < kBatchRows) {
      const std::uint64_t length = to_json_text(batch.items[end]).size();
      // A row longer than a whole request still goes, alone.
      if (end > start && chars + length > kBatchChars) break;
      chars += length;
      ++end;
    }
    const std::span<const json> rows(batch.items.data() + start, end - start);
    const auto messages =
        ai::judge_prompt(rows, keyword, description, args.include_content, language);
    const auto limit =
        static_cast<std::uint32_t>(std::min<std::size_t>(40 * rows.size() + 300, 8000));
    auto reply = ai::chat_complete_checked(*client, target.model, messages, limit, 0.1f, {});
    ai::AiResult<std::vector<ai::JudgeVerdict>> parsed =
        reply ? ai::parse_judge_reply(reply->text) : ai::ai_fail(std::move(reply.error()));
    if (reply) {
      out.prompt_tokens += ai_features::token_count(reply->usage.prompt_tokens);
      out.completion_tokens += ai_features::token_count(reply->usage.completion_tokens);
    }
    if (!parsed) {
      // What earlier batches answered is kept; the rest counts as unanswered.
      if (verdicts.empty()) return flow_failure(AskFlowError::wrap(std::move(parsed.error())));
      break;
    }
    verdicts.insert(verdicts.end(), std::make_move_iterator(parsed->begin()),
                    std::make_move_iterator(parsed->end()));
    start = end;
  }
  ai::JudgeOutcome outcome = ai::apply_judge_verdicts(batch.positions, verdicts);
  for (ai::PlacedVerdict& v : outcome.verdicts)
    out.verdicts.push_back({v.position, std::move(v.v), std::move(v.why)});
  out.ignored = outcome.invalid;
  out.missing = outcome.missing;
  return out;
}

}  // namespace

std::vector<CommandRow> ai_judge_command_rows(ai_features::AiSources sources) {
  auto s = std::make_shared<const AiSources>(std::move(sources));
  return {
      typed_row<cmd::AiJudgePreview>(ai_judge_preview),
      typed_row<cmd::AiJudge>(
          [s](Call&, const cmd::AiJudge::Args& args) { return ai_judge(*s, args); }),
  };
}

}  // namespace tw::app
