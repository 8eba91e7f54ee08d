/*
 * Turns typed command arguments into requests to the configured AI provider and the replies into
 * typed results. Handlers mostly follow one path: refuse bad input, fetch the configuration, build
 * entries or messages, send, parse, then tie the answers back to the caller's own records by
 * position. They keep no state between calls; what they share is a constant source of
 * configuration behind a shared pointer. The dedupe preview stands apart, since it needs no
 * configuration and sends nothing. The last function binds the handlers to their commands.
 */
#include "app/ai/features/feature_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "app/ai/features/entries.h"
#include "app/contract/contract_support.h"
#include "app/lang/lang.h"
#include "base/utf8.h"
#include "contract/ai_features.h"
#include "core/ai/features/cmdfind.h"
#include "core/ai/features/dedupe.h"
#include "core/ai/features/diagnose.h"
#include "core/ai/features/failures.h"
#include "core/ai/features/mkdirs.h"
#include "core/ai/features/nlsearch.h"
#include "core/ai/features/rename.h"
#include "core/ai/features/select.h"
#include "core/ai/features/whatis.h"
#include "core/rename/rows.h"

namespace tw::app {

namespace {

using ai_features::ai_failure;
using ai_features::AiSources;
using ai_features::FeatureAiConfig;
using ai_features::input_refused;
using ai_features::token_count;

// Inclusive bound: 400 entries pass and 401 are refused.
constexpr std::size_t kMaxWhatisEntries = 400;
// With batches of kSelectBatch entries, a full list of 3000 costs 15 requests in one call.
constexpr std::size_t kMaxSelectEntries = 3000;
constexpr std::size_t kSelectBatch = 200;
// Counted in characters after trimming, not in bytes: 500 Chinese characters pass although they
// take 1500 bytes in UTF-8.
constexpr std::size_t kMaxRequestChars = 500;
constexpr std::size_t kMaxSpaceItems = 60;
constexpr std::size_t kMaxPaletteCommands = 400;
// A longer query is cut to this length by clean_query, whereas a description past kMaxRequestChars
// is refused.
constexpr std::size_t kMaxQueryChars = 200;

// The 500 is written out in the text, so it has to change together with kMaxRequestChars.
constexpr std::string_view kTooLongText = "描述太長了(上限 500 字),請精簡一點";

// The context of the space adviser: the biggest places of one scanned folder, or the biggest
// program-data folders under the home folder.
constexpr std::string_view kSpaceFolderContext =
    "These entries are the biggest places found while scanning one folder to free disk space; "
    "each name is a path relative to the scanned folder (the folder itself is not named). Project "
    "folders next to build output are common: judge each entry on its own path and sizes.";
// The wording tells the model to judge by the inner listing and the newest date, so ai_space makes
// sure the scope asks for both when it picks this context.
constexpr std::string_view kSpaceAppDataContext =
    "These are the biggest program-data folders under the user's home folder (~/.config / "
    "~/.local/share / ~/.var/app / ~/snap); each name starts with that part, e.g. "
    "~/.config/discord, and no user name is given. Judge from the folder name, what is listed "
    "inside (e.g. Cache, GPUCache, logs, updater, installer) and the date of the newest file. Use "
    "\"safe\" ONLY for folders that are clearly cache / logs / crash reports / temp files / "
    "downloaded updaters or installers / browser-engine downloads that the program re-creates. A "
    "folder that holds a program's settings, accounts or logins, chat history, saves, projects, "
    "models or documents is \"mine\" even when very large; the program itself (e.g. a Flatpak or "
    "snap runtime) or the desktop's own data is \"keep\"; when not sure say \"unsure\". In "
    "\"what\" say which program it belongs to and what the big part is.";

// Copied into each row built by feature_row. The shared pointer keeps the sources alive for as
// long as a row exists, and the const target means handlers can't change them.
struct Feature {
  std::shared_ptr<const AiSources> sources;

  // Asks the sources again on each call and caches nothing here. An absent model is passed on as
  // it is, so the sources decide the default. A failure becomes the AI error object that the
  // command answers with.
  Result<FeatureAiConfig> config(const std::optional<std::string>& model) const {
    auto got = sources->feature_config(model);
    if (!got) return ai_failure(got.error());
    return std::move(*got);
  }
};

// One request and one reply. `limit` caps the length of the reply, so callers whose answer grows
// with the number of entries compute it from the batch size, while the others pass a constant.
Result<ai::ChatReply> send(const FeatureAiConfig& config, std::span<const ai::ChatMessage> messages,
                           std::uint32_t limit, float temperature) {
  auto reply = ai::chat_complete_checked(config.client, config.model, messages, limit, temperature,
                                         CancelToken{});
  if (!reply) return ai_failure(reply.error());
  return std::move(*reply);
}

// Bridges the core's AiResult to the Result of the command layer, so a handler can wrap a core
// call in TW_TRY and return the provider's or parser's error in the same form as `send` does.
template <class T>
Result<T> parsed(ai::AiResult<T> value) {
  if (!value) return ai_failure(value.error());
  return std::move(*value);
}

// Leaves batching to run_whatis, unlike ai_select and ai_suggest, which loop themselves. A failure
// in a later batch therefore need not lose the earlier answers; the entries left without one are
// counted in `missing`.
Result<WhatIsResult> ai_whatis(const Feature& f, const cmd::AiWhatis::Args& args) {
  if (args.entries.empty()) return input_refused("沒有項目可以詢問");
  if (args.entries.size() > kMaxWhatisEntries)
    return input_refused(fmt::format("一次最多詢問 {} 個項目(目前 {}),請先選取要問的項目",
                                     kMaxWhatisEntries, args.entries.size()));
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  // The ids of the prepared entries are used below as positions in args.entries, so the
  // preparation has to keep that numbering.
  const auto prepared =
      ai_features::prepare_ai_entries(args.folder, args.entries, ai_features::scope_of(args.scope));
  const ai::WhatisOutcome outcome =
      TW_TRY(parsed(ai::run_whatis(config.client, config.model, prepared.entries,
                                   ai_answer_language(), std::nullopt, CancelToken{})));
  // `sent` is the number of entries in the arguments, whether or not each of them got an answer.
  WhatIsResult out{.dropped = outcome.skipped,
                   .missing = outcome.missing,
                   .sent = args.entries.size(),
                   .listed = prepared.listed,
                   .prompt_tokens = outcome.prompt_tokens,
                   .completion_tokens = outcome.completion_tokens};
  // An id is used as an index only after the range check, and the name is copied from the
  // arguments, so the model's spelling of a name never reaches the result.
  for (const auto& answer : outcome.answers)
    if (answer.id < args.entries.size())
      out.items.push_back({args.entries[answer.id].name, answer.what, answer.risk});
  return out;
}

// Sends the entries batch by batch, one after another. The first failing request or unreadable
// reply ends the command with that error, and matches from earlier batches are discarded with it.
Result<AiSelectResult> ai_select(const Feature& f, const cmd::AiSelect::Args& args) {
  const std::string description = ai_features::trimmed_request(args.instruction);
  if (description.empty()) return input_refused("請先描述要選哪些項目");
  // Only the upper bound is checked. An empty list goes on: the configuration is still fetched,
  // the loop below runs zero times, and the result has no names and zero counts.
  if (args.entries.size() > kMaxSelectEntries)
    return input_refused(
        fmt::format("這個資料夾有 {} 個項目,超過 AI 選取的上限 {};請先用即時篩選縮小範圍",
                    args.entries.size(), kMaxSelectEntries));
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  const auto prepared =
      ai_features::prepare_ai_entries(args.folder, args.entries, ai_features::scope_of(args.scope));

  AiSelectResult out{.sent = args.entries.size(),
                     .listed = prepared.listed,
                     .cut = prepared.cut,
                     .partial = prepared.partial};
  std::vector<std::uint64_t> selected;
  const std::span<const ai::AiEntry> all(prepared.entries);
  // The last batch takes what is left: 450 entries give batches starting at 0, 200 and 400 with
  // 200, 200 and 50 entries.
  for (std::size_t at = 0; at < all.size(); at += kSelectBatch) {
    // The span is a view into prepared.entries, so each entry keeps its id from the whole list and
    // no offset has to be added to the ids in a reply.
    const auto batch = all.subspan(at, std::min(kSelectBatch, all.size() - at));
    const auto messages = ai::select_prompt(description, args.folder.text, batch);
    // Room for 40 tokens per entry plus 400: 200 entries give 8400, 50 give 2400, one gives 440.
    // The 16000 cap would first matter above 390 entries, so it takes effect only if kSelectBatch
    // grows.
    const auto limit =
        static_cast<std::uint32_t>(std::min<std::size_t>(40 * batch.size() + 400, 16000));
    const ai::ChatReply reply = TW_TRY(send(config, messages, limit, 0.0f));
    // Usage is summed over the batches; a reply that carries no usage adds zero.
    out.prompt_tokens += token_count(reply.usage.prompt_tokens);
    out.completion_tokens += token_count(reply.usage.completion_tokens);
    const auto matches = TW_TRY(parsed(ai::parse_select_reply(reply.text)));
    // Matches are checked against this batch alone. One that fits no entry in it is not selected
    // and adds to `dropped`.
    const ai::SelectOutcome outcome = ai::apply_select_matches(batch, matches);
    selected.insert(selected.end(), outcome.ids.begin(), outcome.ids.end());
    out.dropped += outcome.unmatched;
  }
  // Batches were appended in order, so names from an earlier batch come before those of a later
  // one.
  for (std::uint64_t id : selected)
    if (id < args.entries.size()) out.names.push_back(args.entries[id].name);
  return out;
}

Result<AiSearchConditionsResult> ai_search_conditions(const Feature& f,
                                                      const cmd::AiSearchConditions::Args& args) {
  // Trimmed before the length check, so surrounding blanks don't use up the 500 characters.
  const std::string description = ai_features::trimmed_request(args.description);
  if (description.empty()) return input_refused("請先描述要找什麼");
  if (ai_features::char_count(description) > kMaxRequestChars)
    return input_refused(std::string(kTooLongText));
  // The date goes into the prompt so that phrases such as "last week" can be turned into real
  // dates. The check is for a real calendar day in full form: 2026-02-30 and 2026-2-03 are both
  // refused.
  if (!ai::is_valid_date(args.today)) return input_refused("今天的日期格式不對");
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  const auto messages = ai::nlsearch_prompt(description, args.today, ai_answer_language());
  // A fixed limit is enough because the answer is a single record, however long the description
  // was.
  const ai::ChatReply reply = TW_TRY(send(config, messages, 600, 0.0f));
  const ai::SearchConditions c = TW_TRY(parsed(ai::parse_nlsearch_reply(reply.text)));
  // Nothing is searched here: the caller gets the conditions back. Size and date bounds that the
  // reply leaves null stay null.
  return AiSearchConditionsResult{.conditions = {.name = c.name,
                                                 .name_regex = c.name_regex,
                                                 .content = c.content,
                                                 .content_regex = c.content_regex,
                                                 .case_sensitive = c.case_sensitive,
                                                 .whole_word = c.whole_word,
                                                 .min_size = c.min_size,
                                                 .max_size = c.max_size,
                                                 .modified_after = c.modified_after,
                                                 .modified_before = c.modified_before,
                                                 .note = c.note},
                                  .prompt_tokens = token_count(reply.usage.prompt_tokens),
                                  .completion_tokens = token_count(reply.usage.completion_tokens)};
}

// Only proposes names and creates no folder; the caller decides what to do with the list.
Result<AiMkdirsResult> ai_mkdirs(const Feature& f, const cmd::AiMkdirs::Args& args) {
  const std::string request = ai_features::trimmed_request(args.request);
  if (request.empty()) return input_refused("請先描述要建立哪些資料夾");
  if (ai_features::char_count(request) > kMaxRequestChars)
    return input_refused(std::string(kTooLongText));
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  const auto messages = ai::mkdirs_prompt(request, ai_answer_language());
  // The number of folders can't be known from the request, so the limit is a generous constant
  // instead of a product.
  const ai::ChatReply reply = TW_TRY(send(config, messages, 4000, 0.0f));
  ai::FolderNames names = TW_TRY(parsed(ai::parse_mkdirs_reply(reply.text)));
  return AiMkdirsResult{.names = std::move(names.names),
                        .note = std::move(names.note),
                        .dropped = names.dropped,
                        .prompt_tokens = token_count(reply.usage.prompt_tokens),
                        .completion_tokens = token_count(reply.usage.completion_tokens)};
}

// Matches the exact lower-case word. An unknown one fails with the plain text of an argument
// error, not with the AI error object that input_refused gives, because the mistake lies in the
// call and not in what the user typed.
Result<ai::CheckStatus> check_status(std::string_view name) {
  static constexpr std::pair<std::string_view, ai::CheckStatus> kStatuses[] = {
      {"ok", ai::CheckStatus::Ok},
      {"warn", ai::CheckStatus::Warn},
      {"fail", ai::CheckStatus::Fail},
      {"unknown", ai::CheckStatus::Unknown}};
  for (const auto& [n, s] : kStatuses)
    if (n == name) return s;
  // The accepted words listed in the message come from kAiDiagnoseStatusValues, while the lookup
  // uses kStatuses. A new status has to be added to both, or the message and the behaviour drift
  // apart.
  return fail("invalid args `checks` for command `ai_diagnose`: " +
              detail::unknown_variant_text(kAiDiagnoseStatusValues));
}

Result<AiDiagnoseResult> ai_diagnose(const Feature& f, const cmd::AiDiagnose::Args& args) {
  std::vector<ai::ServerCheck> checks;
  // Statuses are converted before anything else, so the first unknown one ends the call before the
  // configuration is asked for.
  for (const auto& c : args.checks)
    checks.push_back({c.id, TW_TRY(check_status(c.status)), c.detail});
  if (checks.empty()) return input_refused("沒有可供診斷的項目");
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  const auto messages = ai::diagnose_prompt(args.server, checks, ai_answer_language());
  const ai::ChatReply reply = TW_TRY(send(config, messages, 2048, 0.0f));
  ai::Diagnosis d = TW_TRY(parsed(ai::parse_diagnose_reply(reply.text)));
  return AiDiagnoseResult{.summary = std::move(d.summary),
                          .steps = std::move(d.steps),
                          .prompt_tokens = token_count(reply.usage.prompt_tokens),
                          .completion_tokens = token_count(reply.usage.completion_tokens)};
}

// Runs the same question as ai_whatis and answers the same record, but with a context text for the
// model and with the sizes the caller already measured.
Result<WhatIsResult> ai_space(const Feature& f, const cmd::AiSpace::Args& args) {
  ai::ScopeOpts scope = ai_features::scope_of(args.scope);
  // An absent kind, or one with another value, is treated as a scanned folder.
  const bool appdata = args.kind && *args.kind == "appdata";
  if (appdata) {
    scope.newest = true;
    // Program-data folders are judged by what lies inside, so at least one level is listed: depth
    // 0 becomes 1, and 2 or more stays as asked.
    if (scope.depth < 2) scope.depth = 1;
  }
  if (args.items.empty()) return input_refused("沒有項目可以詢問");
  if (args.items.size() > kMaxSpaceItems)
    return input_refused(fmt::format("一次最多詢問 {} 個項目", kMaxSpaceItems));
  // One server path refuses the whole call, because the loop below scans each folder as a local
  // path.
  for (const auto& item : args.items)
    if (item.path.on_server()) return input_refused("空間顧問只支援本機資料夾");
  const FeatureAiConfig config = TW_TRY(f.config(args.model));

  // The scan's own numbers stand for a folder's size: the tree walk stops early, they do not.
  const auto deadline = std::chrono::steady_clock::now() + ai_features::kScanTime;
  // Budget and deadline are set up once, outside the loop. The deadline therefore covers the whole
  // list, and a slow first folder leaves less time for the later ones.
  std::uint64_t budget = ai_features::kScanNameBudget;
  std::uint64_t listed = 0;
  std::vector<ai::AiEntry> entries;
  for (std::size_t i = 0; i < args.items.size(); ++i) {
    const AiSpaceItem& item = args.items[i];
    // The id is the position in args.items, which is how the answers find their item again at the
    // end.
    ai::AiEntry e{.id = i, .name = item.rel, .is_dir = item.is_dir, .size = item.bytes};
    if (item.is_dir) {
      ai::FolderSummary s = ai::scan_folder_tree(item.path.normal, scope, budget, deadline);
      e.empty = s.empty;
      e.children = std::move(s.children);
      e.children_total = s.children_total;
      e.newest = std::move(s.newest);
      e.top_exts = std::move(s.top_exts);
      e.partial = s.partial;
      // Taken from the item and not from the summary `s`, which is why the fields are copied one
      // by one here instead of through take_folder_summary.
      e.dir_bytes = item.bytes;
      e.dir_files = item.files;
      // Tests `e`, since the child list has already been moved out of `s`. Plain files and folders
      // without a list are not counted.
      listed += e.children ? 1 : 0;
    }
    entries.push_back(std::move(e));
  }
  const ai::WhatisOutcome outcome = TW_TRY(
      parsed(ai::run_whatis(config.client, config.model, entries, ai_answer_language(),
                            appdata ? kSpaceAppDataContext : kSpaceFolderContext, CancelToken{})));
  WhatIsResult out{.dropped = outcome.skipped,
                   .missing = outcome.missing,
                   .sent = args.items.size(),
                   .listed = listed,
                   .prompt_tokens = outcome.prompt_tokens,
                   .completion_tokens = outcome.completion_tokens};
  // Answers are labelled with the item's relative path, so the caller can match them to its own
  // rows.
  for (const auto& answer : outcome.answers)
    if (answer.id < args.items.size())
      out.items.push_back({args.items[answer.id].rel, answer.what, answer.risk});
  return out;
}

// The query without control characters, its first 200 characters, trimmed again.
std::string clean_query(std::string_view query) {
  // Works on code points, not bytes, so the cut can't split a multi-byte character.
  std::string out;
  std::size_t pos = 0, kept = 0;
  while (pos < query.size() && kept < kMaxQueryChars) {
    // Moves `pos` on, which is what lets the `continue` below skip a character without looping
    // forever.
    const char32_t cp = utf8_next(query, pos);
    // Control characters are removed, not replaced by a space: "copy", a line feed and "file"
    // become "copyfile". They don't count towards the 200 kept characters.
    if (cp <= 31 || (cp >= 127 && cp <= 159)) continue;
    utf8_append(out, cp);
    ++kept;
  }
  // The cut can fall just after a space, which would otherwise be left at the end.
  return ai_features::trimmed_request(out);
}

// Both the prompt and the reply parser get the same `commands` list, so the hits are read against
// exactly what the model was offered.
Result<AiFindCommandResult> ai_find_command(const Feature& f,
                                            const cmd::AiFindCommand::Args& args) {
  if (ai_features::trimmed_request(args.query).empty()) return input_refused("請先打上你想做什麼");
  // Both an empty and an oversized list give the same message: the list comes from the calling
  // program, so there is nothing in it for the user to correct.
  if (args.commands.empty() || args.commands.size() > kMaxPaletteCommands)
    return input_refused("指令清單不正確");
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  std::vector<ai::CommandInfo> commands;
  commands.reserve(args.commands.size());
  for (const auto& c : args.commands) commands.push_back({c.id, c.title, c.group});
  const auto messages = ai::cmdfind_prompt(clean_query(args.query), commands, ai_answer_language());
  const ai::ChatReply reply = TW_TRY(send(config, messages, 600, 0.1f));
  const auto hits = TW_TRY(parsed(ai::parse_cmdfind_reply(reply.text, commands)));
  AiFindCommandResult out{.prompt_tokens = token_count(reply.usage.prompt_tokens),
                          .completion_tokens = token_count(reply.usage.completion_tokens)};
  for (const auto& h : hits) out.hits.push_back({h.id, h.why});
  return out;
}

Result<AiExplainErrorsResult> ai_explain_errors(const Feature& f,
                                                const cmd::AiExplainErrors::Args& args) {
  // Errors that differ only in their path fall into one group with a count, so fifty "permission
  // denied" lines cost one entry in the prompt.
  const auto groups = ai::group_failures(args.errors);
  // Tested after the grouping, so a list of errors that yields no group is refused just like an
  // empty one.
  if (groups.empty()) return input_refused("沒有可解釋的錯誤");
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  const auto messages = ai::format_failure_list(groups, ai_answer_language());
  const ai::ChatReply reply = TW_TRY(send(config, messages, 1500, 0.2f));
  auto explained = TW_TRY(parsed(ai::parse_failexplain_reply(reply.text, groups)));
  // `sent` counts groups, not errors: fifty failures of one kind report 1.
  AiExplainErrorsResult out{.sent = groups.size(),
                            .prompt_tokens = token_count(reply.usage.prompt_tokens),
                            .completion_tokens = token_count(reply.usage.completion_tokens)};
  for (auto& e : explained)
    out.items.push_back({std::move(e.message), e.count, std::move(e.meaning), std::move(e.fix)});
  return out;
}

// Answers one item per file in the order of the arguments, whether or not the model proposed a
// name for it. Nothing is renamed here. A failing batch ends the command and drops the proposals
// gathered so far.
Result<AiSuggestResult> ai_suggest(const Feature& f, const cmd::AiSuggest::Args& args) {
  for (const auto& file : args.files)
    if (file.path.on_server())
      return input_refused("AI 重新命名尚不支援遠端位置,請先切到本機資料夾");
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  // The prompt names a single folder, that of the first file. Each item in the result still
  // carries its own full path.
  const std::string folder =
      args.files.empty() ? std::string() : rename::parent_text(args.files.front().path.text);

  // Each file is described at its own path, folders with what the scan finds inside.
  const ai::ScopeOpts scope = ai_features::scope_of(args.scope);
  const auto deadline = std::chrono::steady_clock::now() + ai_features::kScanTime;
  std::uint64_t budget = ai_features::kScanNameBudget;
  bool described_inside = false;
  std::vector<ai::AiEntry> entries;
  entries.reserve(args.files.size());
  for (std::size_t i = 0; i < args.files.size(); ++i) {
    const AiSuggestFile& file = args.files[i];
    ai::AiEntry e{.id = i,
                  .name = rename::last_component(file.path.text),
                  .is_dir = file.is_dir,
                  .size = file.size,
                  .modified = file.modified};
    if (file.is_dir) {
      ai::FolderSummary s = ai::scan_folder_tree(file.path.normal, scope, budget, deadline);
      // Has to come before the next line, which moves the summary away. One folder with something
      // known about its inside is enough to shrink the batches for the whole list.
      described_inside = described_inside || s.children || s.dir_bytes || s.newest || s.top_exts;
      ai_features::take_folder_summary(e, std::move(s));
    }
    entries.push_back(std::move(e));
  }

  // Folders described from inside make each entry longer: fewer go in one request.
  const std::size_t batch_size = described_inside ? 60 : 300;
  AiSuggestResult out;
  std::vector<ai::RenameProposal> proposals;
  const std::span<const ai::AiEntry> all(entries);
  for (std::size_t at = 0; at < all.size(); at += batch_size) {
    const auto batch = all.subspan(at, std::min(batch_size, all.size() - at));
    // The offset and the total let the prompt say which part of the list this is: the third batch
    // of 700 files starts at 600 and reads "files 601-700 of 700".
    const auto messages = ai::rename_prompt(args.instruction, folder, batch, at, all.size());
    // Room for 80 tokens per name plus 300: 100 files give 8300. A full batch of 300 would need
    // 24300 and is held at 16000, while 60 described folders need only 5100.
    const auto limit =
        static_cast<std::uint32_t>(std::min<std::size_t>(80 * batch.size() + 300, 16000));
    const ai::ChatReply reply = TW_TRY(send(config, messages, limit, 0.2f));
    out.prompt_tokens += token_count(reply.usage.prompt_tokens);
    out.completion_tokens += token_count(reply.usage.completion_tokens);
    const auto given = TW_TRY(parsed(ai::parse_rename_reply(reply.text)));
    for (auto& p : ai::apply_renames(batch, given)) proposals.push_back(std::move(p));
  }
  // Proposals are looked up by id, and the first one for an id wins. A file without a proposal
  // keeps its old name, so the list never has gaps.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto it = std::find_if(proposals.begin(), proposals.end(),
                                 [i](const ai::RenameProposal& p) { return p.id == i; });
    out.items.push_back({.path = args.files[i].path.text,
                         .old_name = entries[i].name,
                         .new_name = it == proposals.end()
                                         ? entries[i].name
                                         : ai_features::trimmed_request(it->name)});
  }
  // Runs once after the batches are merged, so it sees all the new names together; it also fills
  // in the status and message of each item.
  rename::check_rename_batch(out.items);
  return out;
}

// Keeps the order and number of groups and of files, because the positions in a batch and the
// picks in a result are used as indexes into the caller's lists.
std::vector<ai::GroupIn> dedupe_groups(const std::vector<AiDedupeGroup>& groups) {
  std::vector<ai::GroupIn> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    ai::GroupIn in{.size = g.size};
    for (const auto& f : g.files) {
      // Times past the signed range name no real day: kept as unknown.
      std::optional<std::int64_t> modified;
      // The largest signed value still passes; 2^63 would turn negative in the cast.
      if (f.modified && *f.modified <= static_cast<std::uint64_t>(INT64_MAX))
        modified = static_cast<std::int64_t>(*f.modified);
      in.files.push_back({f.path, modified});
    }
    out.push_back(std::move(in));
  }
  return out;
}

// `groups` must be the very list the batch was built from, since the positions index it. Groups of
// 13, 1, 2 and 3 files with positions 2 and 3 give 5 files.
std::uint64_t sent_files(const ai::DedupeBatch& batch, std::span<const ai::GroupIn> groups) {
  std::uint64_t files = 0;
  for (std::size_t at : batch.positions) files += groups[at].files.size();
  return files;
}

// Goes through the same two steps as ai_dedupe, so for the same groups the counts shown beforehand
// match what would be sent. It takes no Feature and therefore works without a key.
Result<AiDedupePreview> ai_dedupe_preview(Call&, const cmd::AiDedupePreview::Args& args) {
  const auto groups = dedupe_groups(args.groups);
  const ai::DedupeBatch batch = ai::build_dedupe_groups(groups);
  return AiDedupePreview{.groups = batch.positions.size(),
                         .files = sent_files(batch, groups),
                         .skipped_big = batch.skipped_big,
                         .skipped_over_limit = batch.skipped_over_limit,
                         .chars = batch.bytes};
}

Result<AiDedupeResult> ai_dedupe(const Feature& f, const cmd::AiDedupe::Args& args) {
  // Fetched before the groups are looked at, so a missing key is reported even when there turns
  // out to be nothing to send.
  const FeatureAiConfig config = TW_TRY(f.config(args.model));
  const auto groups = dedupe_groups(args.groups);
  const ai::DedupeBatch batch = ai::build_dedupe_groups(groups);
  AiDedupeResult out{.sent_groups = batch.positions.size(),
                     .skipped_big = batch.skipped_big,
                     .skipped_over_limit = batch.skipped_over_limit};
  // No group qualified: the skip counts are answered without a request.
  if (batch.positions.empty()) return out;
  const auto messages = ai::dedupe_prompt(batch, ai_answer_language());
  // 40 tokens per group plus 300: two groups give 380, and from 193 groups on the 8000 cap
  // applies.
  const auto limit =
      static_cast<std::uint32_t>(std::min<std::size_t>(40 * batch.positions.size() + 300, 8000));
  const ai::ChatReply reply = TW_TRY(send(config, messages, limit, 0.1f));
  const auto keep = TW_TRY(parsed(ai::parse_dedupe_reply(reply.text)));
  // The model numbers groups by their place in the batch. The positions translate that back, so
  // with positions 2 and 3 an answer for group 0 becomes a pick for the caller's group 2.
  ai::DedupeOutcome outcome = ai::apply_dedupe_keep(batch.positions, groups, keep);
  for (auto& pick : outcome.picks)
    out.picks.push_back({pick.position, pick.file, std::move(pick.why)});
  // `ignored` counts answers that could not be applied, `unanswered` the sent groups left without
  // a pick; one bad answer can add to both.
  out.ignored = outcome.invalid;
  out.unanswered = outcome.missing;
  out.prompt_tokens = token_count(reply.usage.prompt_tokens);
  out.completion_tokens = token_count(reply.usage.completion_tokens);
  return out;
}

// Captures the feature and handler by value, so the row stays valid after the function that built
// it returns. The Call is not passed on: handlers work from the feature and their arguments alone.
template <class C, class F>
CommandRow feature_row(const Feature& feature, F handler) {
  return typed_row<C>(
      [feature, handler](Call&, const typename C::Args& args) { return handler(feature, args); });
}

}  // namespace

// Moves the sources into one shared object that the rows hold together. The preview is added
// through typed_row directly because its handler takes the Call and no Feature.
std::vector<CommandRow> ai_feature_command_rows(ai_features::AiSources sources) {
  const Feature f{std::make_shared<const AiSources>(std::move(sources))};
  return {
      feature_row<cmd::AiWhatis>(f, ai_whatis),
      feature_row<cmd::AiSelect>(f, ai_select),
      feature_row<cmd::AiSearchConditions>(f, ai_search_conditions),
      feature_row<cmd::AiMkdirs>(f, ai_mkdirs),
      feature_row<cmd::AiDiagnose>(f, ai_diagnose),
      feature_row<cmd::AiSpace>(f, ai_space),
      feature_row<cmd::AiFindCommand>(f, ai_find_command),
      feature_row<cmd::AiExplainErrors>(f, ai_explain_errors),
      feature_row<cmd::AiSuggest>(f, ai_suggest),
      typed_row<cmd::AiDedupePreview>(ai_dedupe_preview),
      feature_row<cmd::AiDedupe>(f, ai_dedupe),
  };
}

}  // namespace tw::app
