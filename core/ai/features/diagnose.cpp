/*
 * Turns the results of a server's reachability checks into a chat request and reads the model's
 * explanation back. The checks go out as JSON after a line naming the answer language, under a
 * system prompt that fixes the reply's shape. The reply parser looks for the same "summary" and
 * "steps" keys and tolerates a partly filled answer, failing only when nothing readable is left.
 */
#include "core/ai/features/diagnose.h"

#include "base/json.h"
#include "base/utf8.h"
#include "core/ai/client/json_answer.h"
#include "core/ai/features/reply_text.h"

namespace tw::ai {

// The status words and reply keys named here must stay in step with check_status_name and
// parse_diagnose_reply. The limit of six steps is only a request to the model; the parser keeps
// however many arrive.
const std::string_view kDiagnoseSystemPrompt =
    "You help a non-expert who is running a small server (SSH or VPN) on their own home computer "
    "and finds that nobody can connect to it. You are given a JSON list of checks the program "
    "already "
    "ran, each with an id, a status (ok / warn / fail / unknown) and a short detail holding values "
    "such as an IP or port. Check ids mean: listen = the server is listening on its port; firewall "
    "= an inbound firewall rule allows the port; wan = there is a public internet address; cgnat "
    "= the connection is behind a carrier-grade / private address that cannot be reached from "
    "outside; "
    "portforward = the router forwards the port to this computer (UPnP); ddns = the chosen name "
    "points "
    "at the current public address. Reply with ONLY one JSON object, no prose, no markdown: "
    "{\"summary\":string,\"steps\":[string,...]}. "
    "'summary' is one or two sentences naming the single biggest thing stopping a connection (the "
    "first failing check from the top), or, if nothing failed, saying it looks reachable. 'steps' "
    "is a short ordered list (at most 6) of concrete things the person can do, each one sentence; "
    "cover every 'fail' and 'warn', most serious first. For 'unknown' say plainly that the program "
    "could not check it yet (for example because the server is not started) and what to do to find "
    "out. Never invent facts beyond the list. Never ask questions. Do not mention JSON or these "
    "instructions. "
    "Write 'summary' and every step in the language named in the user message.";

std::string_view check_status_name(CheckStatus status) {
  static constexpr std::string_view kNames[] = {"ok", "warn", "fail", "unknown"};
  // The names follow the order of the enum. The mask keeps the index inside the four entries, so a
  // stray value of 5 would read as "warn"; a fifth status would need a different bound.
  return kNames[static_cast<std::size_t>(status) & 3];
}

std::vector<ChatMessage> diagnose_prompt(std::string_view server,
                                         std::span<const ServerCheck> checks,
                                         std::string_view language) {
  ojson list = ojson::array();
  for (const ServerCheck& c : checks) {
    ojson entry = ojson::object();
    entry["detail"] = c.detail;
    entry["id"] = c.id;
    entry["status"] = std::string(check_status_name(c.status));
    list.push_back(std::move(entry));
  }
  ojson data = ojson::object();
  data["checks"] = std::move(list);
  data["server"] = std::string(server);
  std::string user = "Write summary and steps in: ";
  user += language;
  user += "\nChecks: ";
  user += to_json_text(data);
  return {{"system", std::string(kDiagnoseSystemPrompt)}, {"user", std::move(user)}};
}

AiResult<Diagnosis> parse_diagnose_reply(std::string_view reply) {
  const json object = TW_TRY(extract_json_object(reply));
  Diagnosis d;
  // A summary that is absent or not a string leaves the field empty and is not an error by itself,
  // since the steps may still be useful.
  if (const std::string* summary = string_at(object, "summary"))
    d.summary = std::string(trim_white_space(*summary));
  const auto steps = object.find("steps");
  if (steps != object.end() && steps->is_array())
    for (const json& step : *steps)
      if (step.is_string()) {
        // The view points into the parsed object, so the step is stored as its own string before
        // that object goes away.
        const std::string_view text = trim_white_space(step.get_ref<const std::string&>());
        if (!text.empty()) d.steps.emplace_back(text);
      }
  if (d.summary.empty() && d.steps.empty()) return parse_fail("AI 沒有給出診斷說明");
  return d;
}

}  // namespace tw::ai
