/*
 * Turns an instruction and two panels into a reviewed-later list of steps. The active panel is
 * listed on the blocking pool, the listing is written as JSON context for the model, and the reply
 * is parsed into steps. The id-to-item table built by the listing then becomes the current plan in
 * AppState, and its number goes back with the steps. Every failure returns before that
 * replacement, so a plan already in force survives it.
 */
#include "app/cmds/plan_make.h"

#include <chrono>
#include <future>

#include "app/ai/features/entries.h"
#include "app/ai/features/feature_commands.h"
#include "app/cmds/plan_commands.h"
#include "app/lang/lang.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "base/threads.h"
#include "contract/plan_commands.h"
#include "core/ai/client/client.h"
#include "core/ai/config/config.h"
#include "core/ai/features/planner.h"
#include "core/fs/place.h"
#include "core/vpath/vpath.h"

namespace tw::app {

// The listing must be that of the active panel, because its rows are put under whichever side
// right_active selects.
std::string plan_context_text(bool right_active, std::string_view left_root,
                              std::string_view right_root, const plans::PlanListing& listing) {
  // ojson keeps insertion order, so the keys are added in ascending order by hand: items, omitted,
  // path. A new key has to go in at its sorted place.
  const auto shown = [&](std::string_view root) {
    ojson omitted = ojson::array();
    for (const auto& o : listing.omitted) omitted.push_back(ojson::array({o.label, o.count}));
    ojson items = ojson::array();
    for (const auto& row : listing.rows) items.push_back(row);
    ojson panel = ojson::object();
    panel["items"] = std::move(items);
    panel["omitted"] = std::move(omitted);
    panel["path"] = std::string(root);
    return panel;
  };
  const auto hidden = [](std::string_view root) {
    ojson panel = ojson::object();
    panel["contents"] = "not shown";
    panel["path"] = std::string(root);
    return panel;
  };
  ojson context = ojson::object();
  context["active"] = right_active ? "R" : "L";
  context["left"] = right_active ? hidden(left_root) : shown(left_root);
  context["right"] = right_active ? shown(right_root) : hidden(right_root);
  return to_json_text(context);
}

namespace {

using namespace std::chrono_literals;

using ai_features::ai_error_value;

// Gives local failures the same error shape as the AI client's, so the page handles one kind of
// value.
Error plan_parse_failure(std::string_view text) {
  return ai_error_value(ai::AiError::parse(std::string(text)));
}

constexpr std::uint32_t kPlanOutputTokens = 24'000;
constexpr float kPlanTemperature = 0.2f;
constexpr auto kPlanListingTime = 25s;

// Carries both results of the listing job through one promise: the rows for the model, and the
// table that maps their ids to real items.
struct Listed {
  plans::PlanListing listing;
  std::unordered_map<std::string, plans::PlanItem> items;
};

Result<PlanMade> plan_make(Call& call, const cmd::PlanMake::Args& args) {
  if (!call.context) return fail("no application context");
  auto state = TW_TRY(call.context->states.get<AppState>());

  // Settled before the disk is touched, so a missing key is reported without waiting for a
  // listing.
  auto ai_in_force = ai_features::sources_in_force().feature_config(args.model);
  if (!ai_in_force) return fail(ai_error_value(ai_in_force.error()));

  // Each panel's folder is read once; remote folders are refused first, for both panels.
  const fs::Place left = fs::Place::parse(vpath::trim_spaces(args.left.path));
  const fs::Place right = fs::Place::parse(vpath::trim_spaces(args.right.path));
  for (const auto* place : {&left, &right})
    if (place->on_server()) return fail(plan_parse_failure(kPlanRemoteText));
  for (const auto* place : {&left, &right})
    if (place->in_archive()) return fail(plan_parse_failure(kPlanArchiveText));

  const std::string& left_root = left.normal;
  const std::string& right_root = right.normal;
  // Exactly one letter, r or R, selects the right panel. Anything else, "right" and the empty
  // string included, means the left.
  const bool right_active =
      args.active.size() == 1 && (args.active[0] == 'r' || args.active[0] == 'R');
  const auto& pane = right_active ? args.right : args.left;
  const std::string& root = right_active ? right_root : left_root;

  // The listing reads the disk: it runs on the blocking pool, bounded by its deadline.
  auto job = std::make_shared<std::promise<Listed>>();
  auto listed_future = job->get_future();
  // pane and root are captured by reference from this frame. That holds because get() below keeps
  // the frame alive until the job has set its promise; returning earlier would leave the job with
  // dangling references.
  const bool started = run_blocking([job, &pane, &root, scope = ai_features::scope_of(args.scope),
                                     tags = args.send_tags, right_active] {
    try {
      Listed out;
      const auto deadline = std::chrono::steady_clock::now() + kPlanListingTime;
      out.listing = plans::plan_panel_listing(right_active ? 'R' : 'L', root, pane.selected, scope,
                                              tags, deadline, out.items);
      job->set_value(std::move(out));
    } catch (...) {
      // An exception must not escape on the pool thread; it is handed over and thrown again by
      // get() in the caller.
      job->set_exception(std::current_exception());
    }
  });
  if (!started) return fail(plan_parse_failure("the blocking pool is closed"));
  Listed listed;
  try {
    listed = listed_future.get();
  } catch (const std::exception& e) {
    return fail(plan_parse_failure(e.what()));
  }
  const plans::PlanListing& listing = listed.listing;

  std::uint64_t omitted = 0;
  for (const auto& o : listing.omitted) omitted += o.count;
  bool sent_tags = false;
  // Judged by row length, not by the request: a row with a sixth element, such as {"empty":false}
  // on a folder, sets the flag even when send_tags is false.
  for (const auto& row : listing.rows) sent_tags = sent_tags || row.size() >= 6;

  const auto messages =
      ai::plan_prompt(args.instruction, ai_answer_language(),
                      plan_context_text(right_active, left_root, right_root, listing));
  auto reply = ai::chat_complete_checked(ai_in_force->client, ai_in_force->model, messages,
                                         kPlanOutputTokens, kPlanTemperature, {});
  if (!reply) return fail(ai_error_value(reply.error()));
  auto plan = ai::parse_plan_reply(reply->text);
  if (!plan) return fail(ai_error_value(plan.error()));

  // Taken before the table is moved into the plan, after which its size could not be relied on.
  // The listing reference stays usable, since just the items are moved.
  const std::uint64_t item_count = listed.items.size();
  const std::uint64_t plan_id =
      state->plan.replace(plans::PlanContext{left_root, right_root, std::move(listed.items)});

  PlanMade made;
  made.summary = std::move(plan->summary);
  made.ops = std::move(plan->ops);
  made.skipped = plan->skipped;
  made.truncated = plan->truncated;
  made.listing_truncated = listing.truncated;
  // One panel is listed per call, so the other side reports 0 and not truncated.
  made.left_count = right_active ? 0 : listing.count;
  made.right_count = right_active ? listing.count : 0;
  made.left_truncated = !right_active && listing.truncated;
  made.right_truncated = right_active && listing.truncated;
  made.omitted = omitted;
  made.item_count = item_count;
  // A provider may leave out the usage figures; they are then reported as 0.
  made.prompt_tokens = reply->usage.prompt_tokens.value_or(0);
  made.completion_tokens = reply->usage.completion_tokens.value_or(0);
  made.sent_tags = sent_tags;
  made.plan_id = plan_id;
  return made;
}

}  // namespace

std::vector<CommandRow> plan_make_rows() { return {typed_row<cmd::PlanMake>(plan_make)}; }

}  // namespace tw::app
