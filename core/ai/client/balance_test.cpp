/*
 * Checks the two pure steps of the balance code: reading a gateway reply into CreditInfo, and
 * deciding from a CreditInfo whether whole credits are left to spend. Both tests walk a table and
 * compare exact values. No request is sent.
 */
#include "core/ai/client/balance.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw::ai {
namespace {

using D = std::optional<double>;
using S = std::optional<std::string>;

TEST(ParseBalanceReply, ReadsWhereverTheGatewayPutTheFigures) {
  // The first readable name wins, so "abc" under balance falls through to credits 7. Once data is
  // an object the outer members are not read, which is why the status "ok" beside it stays absent.
  struct Case {
    std::string reply;
    CreditInfo want;
  } cases[] = {
      {R"({"balance":250})", {250, 2.5, D(), S()}},
      {R"({"data":{"spendable_credits":"1234.5","minimum_required":50},"status":"ok"})",
       {1234.5, 12.345, 50, S()}},
      {R"({"data":"n/a","credits":10})", {10, 0.1, D(), S()}},
      {R"({"balance":"abc","credits":7})", {7, 0.07, D(), S()}},
      {R"({"balance":null,"available":3,"status":"active"})", {3, 0.03, D(), "active"}},
      {R"({"balance":" 12 "})", {}},
      {R"({"balance":true,"spendable":"-2e1","minimum_required":"x","status":5})",
       {-20, -0.2, D(), S()}},
      {R"({"credits":"+5"})", {5, 0.05, D(), S()}},
      {R"({"credits":"+-5"})", {}},
      {R"({"balance":"NaN"})", {}},
      {R"({"balance":"Infinity"})", {}},
      {R"({"minimum_required":"inf"})", {D(), D(), INFINITY, S()}},
      {R"([{"balance":1}])", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_balance_reply(parse_json(c.reply).value()), c.want) << c.reply;
}

TEST(CheckTopupReply, AnswersTheSpendableWholeCredits) {
  using I = std::optional<std::int64_t>;
  // With a minimum of 100, 99.9 gives none and 150.7 is floored to 150. A minimum of -20 or NAN
  // falls back to 1, and 1e300 is held at the int64 maximum.
  struct Case {
    CreditInfo info;
    I want;
  } cases[] = {
      {{5, 0.05, D(), S()}, 5},
      {{0.5, 0, D(), S()}, I()},
      {{99.9, 1, 100, S()}, I()},
      {{150.7, 1.5, 100, S()}, 150},
      {{80, 0.8, D(), "Spend_Limit_Reached"}, I()},
      {{80, 0.8, D(), "INSUFFICIENT credit"}, I()},
      {{80, 0.8, D(), "not_permitted"}, I()},
      // A status that only holds a marker inside a longer word keeps the check on.
      {{80, 0.8, D(), "unlimited"}, 80},
      {{80, 0.8, -20, S()}, 80},
      {{80, 0.8, NAN, S()}, 80},
      {{1e300, 1e298, D(), S()}, std::numeric_limits<std::int64_t>::max()},
      {{}, I()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_topup_reply(c.info), c.want)
        << c.info.credits.value_or(-1) << " " << c.info.status.value_or("-");
}

}  // namespace
}  // namespace tw::ai
