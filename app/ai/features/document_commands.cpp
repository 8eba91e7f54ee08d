// The document AI commands: the send target a dialog shows, and the summary, question, OCR
// copy-edit and picture reading sent to the target the user confirmed.
#include <algorithm>
#include <memory>

#include "app/ai/features/entries.h"
#include "app/ai/features/feature_commands.h"
#include "app/ai/features/target_record.h"
#include "app/contract/contract_support.h"
#include "app/lang/lang.h"
#include "contract/ai_documents.h"
#include "core/ai/client/chat_body.h"
#include "core/ai/features/ocr.h"
#include "core/ai/features/summary.h"
#include "core/office/summary/summary.h"

namespace tw::app {

namespace ai_features {

// The values are placed by position, so their order must match the contract's DocumentTarget; two
// neighbouring strings swapped here would still compile. target_of in entries.cpp is the same copy
// in the other direction, and a new field has to be added to both.
DocumentTarget record_of(const ai::DocumentTarget& t) {
  return DocumentTarget{t.provider, t.host,       t.base,           t.route,
                        t.model,    t.text_bytes, t.question_bytes, t.web_search};
}

}  // namespace ai_features

namespace {

using ai_features::record_of;
using ai_features::target_of;

using ai_features::AiSources;
using ai_features::AskFlowError;
using ai_features::AskFlowKind;
using ai_features::flow_failure;

// The preview's reader and the cut in ai_summarize share this limit, so the dialog and the send
// stay at the same length.
constexpr std::size_t kSummaryChars = 30000;
constexpr std::string_view kLocalOnlyText = "只能摘要本機的檔案";
// Counted in base64 characters, 6 * 1024 * 1024 of them. Four characters carry three bytes, so the
// largest picture is 4718592 bytes.
constexpr std::size_t kMaxPictureText = 6291456;

// Token counts are handed on as the provider gave them: a reply without a cached count reaches the
// page as null, not as 0.
AiTextAnswer text_answer(ai::ChatReply reply) {
  return AiTextAnswer{std::move(reply.text), reply.usage.prompt_tokens,
                      reply.usage.completion_tokens, reply.usage.cached_tokens, reply.truncated};
}

// Turns a flow error into the command's failure value, so that TW_TRY can be used on the
// confirmed_* calls inside handlers that return a Result.
template <class T>
Result<T> flowed(std::expected<T, AskFlowError> value) {
  if (!value) return flow_failure(value.error());
  return std::move(*value);
}

Result<DocumentTarget> ai_document_target(const AiSources& s,
                                          const cmd::AiDocumentTarget::Args& args) {
  return record_of(s.document_target(args.model));
}

// The text a summary of a file of this machine would send. Runs on the blocking pool (its row's
// kind): the file is read there.
Result<SummaryText> ai_content_preview(const AiSources&, const cmd::AiContentPreview::Args& args) {
  // Tested before the read, so a server or archive path never gets to the disk step below.
  if (args.path.on_server_or_in_archive()) return fail(std::string(kLocalOnlyText));
  auto read = office::read_summary_text(args.path.normal, kSummaryChars);
  if (!read) return fail(std::move(read.error().message));
  return SummaryText{std::move(read->kind), std::move(read->text), read->truncated, read->chars,
                     read->size};
}

Result<AiSummaryResult> ai_summarize(const AiSources& s, const cmd::AiSummarize::Args& args) {
  // Comes ahead of the target check: blank text answers this parse error even when the target has
  // changed as well.
  if (ai_features::trimmed_request(args.text).empty())
    return flow_failure(AskFlowError::wrap(ai::AiError::parse("沒有可摘要的文字")));
  const ai::DocumentTarget target = target_of(args.target);
  // A changed target or a missing key ends the command here, before a prompt is built or anything
  // is sent.
  const ai::AiClient client = TW_TRY(flowed(ai_features::confirmed_target_client(s, target)));
  // A view into args.text, not a copy; args outlives the request below.
  const std::string_view text = ai::first_chars(args.text, kSummaryChars);
  const auto messages = ai::summarize_prompt(args.name, text, args.truncated, ai_answer_language());
  auto reply = ai::chat_complete_checked(client, target.model, messages, 1200, 0.2f, CancelToken{});
  if (!reply) return flow_failure(AskFlowError::wrap(std::move(reply.error())));
  // The model has to answer in the summary's own form. A reply that cannot be read as one becomes
  // an error, and no raw text is shown in its place.
  auto summary = ai::parse_summary_reply(reply->text);
  if (!summary) return flow_failure(AskFlowError::wrap(std::move(summary.error())));
  return AiSummaryResult{
      .summary = {std::move(summary->what), std::move(summary->points),
                  std::move(summary->keywords)},
      .prompt_tokens = ai_features::token_count(reply->usage.prompt_tokens),
      .completion_tokens = ai_features::token_count(reply->usage.completion_tokens)};
}

Result<AiTextAnswer> ai_ask_document(const AiSources& s, const cmd::AiAskDocument::Args& args) {
  std::vector<ai::Turn> turns;
  turns.reserve(args.history.size());
  for (const auto& t : args.history) turns.push_back({t.question, t.answer});
  auto messages =
      ai::ask_document_prompt(args.text, args.question, args.partial, ai_answer_language(), turns);
  // The refusal does not say which input was too large, so the history decides the kind. A
  // question of 4097 characters gives InvalidInput with no earlier turns, but HistoryLimit as soon
  // as one turn is present.
  if (!messages)
    return flow_failure(turns.empty() ? AskFlowKind::InvalidInput : AskFlowKind::HistoryLimit);
  // Checks the confirmed target and sends in one step. An answer cut at the 12288 token limit is
  // still returned, with its truncated flag set, unlike in the two OCR commands.
  ai::ChatReply reply = TW_TRY(flowed(ai_features::confirmed_chat_complete(
      s, {target_of(args.target), std::move(*messages), 12288, 0.2f})));
  return text_answer(std::move(reply));
}

Result<AiTextAnswer> ai_ocr_correct(const AiSources& s, const cmd::AiOcrCorrect::Args& args) {
  auto messages = ai::ocr_correct_prompt(args.text);
  if (!messages) return flow_failure(AskFlowKind::InvalidInput);
  ai::ChatReply reply = TW_TRY(flowed(ai_features::confirmed_chat_complete(
      s, {target_of(args.target), std::move(*messages), 12288, 0.1f})));
  // A cut-off correction would lack the end of the page, so it is refused and not passed on as if
  // complete.
  if (reply.truncated) return flow_failure(AskFlowKind::OutputLimit);
  return text_answer(std::move(reply));
}

// Looks at the characters only, not at the length or the place of the padding. "AAAA" passes,
// while a data URL fails at its first colon. Empty text passes too, which is why the caller tests
// for it separately.
bool is_base64_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

Result<AiTextAnswer> ai_ocr_image(const AiSources& s, const cmd::AiOcrImage::Args& args) {
  // The size test stands before the character scan, so an oversized picture is turned away without
  // being walked through.
  if (args.jpeg.empty() || args.jpeg.size() > kMaxPictureText || !is_base64_text(args.jpeg))
    return flow_failure(AskFlowKind::InvalidInput);
  auto messages = ai::ocr_prompt(args.language, args.layout, args.no_red);
  if (!messages) return flow_failure(AskFlowKind::InvalidInput);
  const ai::DocumentTarget target = target_of(args.target);
  const ai::AiClient client = TW_TRY(flowed(ai_features::confirmed_target_client(s, target)));
  // The span below points at this local, which has to stay in scope until chat_complete returns.
  const ai::ChatImage picture{"image/jpeg", args.jpeg};
  auto reply = ai::chat_complete(client, target.model, *messages, std::span(&picture, 1), 12288,
                                 0.0f, false, CancelToken{});
  if (!reply) return flow_failure(AskFlowError::wrap(std::move(reply.error())));
  if (reply->truncated) return flow_failure(AskFlowKind::OutputLimit);
  return text_answer(std::move(*reply));
}

// Builds the row for command C. The closure keeps its own shared_ptr, so the sources live as long
// as any row that uses them, and the handler sees them as const.
template <class C, class F>
CommandRow document_row(std::shared_ptr<const AiSources> sources, F handler) {
  return typed_row<C>(
      [sources, handler](Call&, const typename C::Args& args) { return handler(*sources, args); });
}

}  // namespace

// The sources are moved into one shared object, so all rows ask the same callbacks for the target
// in force.
std::vector<CommandRow> ai_document_command_rows(ai_features::AiSources sources) {
  auto s = std::make_shared<const AiSources>(std::move(sources));
  return {
      document_row<cmd::AiContentPreview>(s, ai_content_preview),
      document_row<cmd::AiDocumentTarget>(s, ai_document_target),
      document_row<cmd::AiSummarize>(s, ai_summarize),
      document_row<cmd::AiAskDocument>(s, ai_ask_document),
      document_row<cmd::AiOcrCorrect>(s, ai_ocr_correct),
      document_row<cmd::AiOcrImage>(s, ai_ocr_image),
  };
}

}  // namespace tw::app
