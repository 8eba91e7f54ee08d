/*
 * Checks how the process entry chooses an outcome, by running main_entry with fake hooks instead
 * of real workers. Recorder notes which fake ran and with what arguments, and each fake with an
 * exit code of its own returns a different one, so a wrong route shows in both the text and the
 * code. The first test covers the switches, the second the hand-off to a running instance, and the
 * last the number reader behind the office preview arguments.
 */
#include "app/main/entry.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

// Fakes for every outcome that say which ran and with what.
struct Recorder {
  // A hand-off is not listed here; it shows in handed instead, so an empty list means that the
  // request was taken and nothing else ran.
  std::vector<std::string> ran;
  bool hand_off_takes = false;
  std::optional<StartRequest> handed;

  // The fakes capture this object, so it must outlive the hooks it gives out.
  EntryHooks hooks() {
    EntryHooks h;
    h.convert_worker = [this](const std::string& job) {
      ran.push_back("convert " + job);
      return 11;
    };
    h.ocr_worker = [this] {
      ran.push_back("ocr");
      return 12;
    };
    h.kdf_worker = [this] {
      ran.push_back("kdf");
      return 16;
    };
    h.jxr_worker = [this] {
      ran.push_back("jxr");
      return 17;
    };
    h.firewall_helper = [this](std::span<const std::string> args) -> Result<void> {
      std::string line = "firewall";
      for (const auto& a : args) line += " " + a;
      ran.push_back(line);
      // Lets a case reach the failure path, where main_entry turns the error into exit code 1.
      if (!args.empty() && args[0] == "bad") return fail("bad rule");
      return {};
    };
    // Uses the real vpn_helper_start, so the cases test its scan of the arguments along with the
    // routing.
    h.vpn_helper = [this](std::span<const std::string> args) -> std::optional<int> {
      if (vpn_helper_start(args) == VpnHelperStart::None) return std::nullopt;
      ran.push_back("vpn");
      return 13;
    };
    h.office_preview = [this](const std::string& path, std::uint64_t owner, std::uint32_t pid,
                              const std::string& title) {
      ran.push_back("office " + path + " " + std::to_string(owner) + " " + std::to_string(pid) +
                    " " + title);
      return 14;
    };
    h.hand_off = [this](const StartRequest& r) {
      handed = r;
      return hand_off_takes;
    };
    h.full_instance = [this] {
      ran.push_back("full");
      return 15;
    };
    return h;
  }
};

// The argument counts in main_entry include the program path, so "--tw-ocr" alone is a count of 2,
// and one more argument makes it miss its route. In the second preview case "abc" is no number and
// 4294967296 is one more than 32 bits hold, so both arrive as 0.
TEST(MainEntry, RoutesEachSwitchByItsExactArgumentCount) {
  struct Case {
    std::vector<std::string> args;  // after the program path
    std::string ran;
    int code;
  };
  const Case cases[] = {
      {{}, "full", 15},
      {{"--tw-convert", "job.json"}, "convert job.json", 11},
      // Without its job it is a "--" argument: no start request, a full instance.
      {{"--tw-convert"}, "full", 15},
      {{"--tw-convert", "a", "b"}, "full", 15},
      {{"--tw-ocr"}, "ocr", 12},
      {{"--tw-ocr", "x"}, "full", 15},
      {{"--tw-kdf"}, "kdf", 16},
      {{"--tw-kdf", "x"}, "full", 15},
      {{"--tw-jxr"}, "jxr", 17},
      {{"--tw-jxr", "x"}, "full", 15},
      {{"--tw-firewall"}, "firewall", 0},
      {{"--tw-firewall", "add", "ssh", "22"}, "firewall add ssh 22", 0},
      {{"--tw-firewall", "bad"}, "firewall bad", 1},
      {{"--vpn-cleanup"}, "vpn", 13},
      {{"/home/a", "--vpn-cleanup"}, "vpn", 13},
      {{"--vpn-helper", "--vpn-pipe", "p", "--vpn-nonce", "n"}, "vpn", 13},
      {{"--vpn-helper", "--vpn-pipe", "p", "--vpn-nonce"}, "full", 15},
      {{"--tw-office-preview", "/d/x.docx", "123", "+45", "T"}, "office /d/x.docx 123 45 T", 14},
      {{"--tw-office-preview", "/d/x.docx", "abc", "4294967296", "T"},
       "office /d/x.docx 0 0 T",
       14},
      {{"--tw-office-preview", "/d/x.docx", "1", "2"}, "full", 15},
      // A preview whose path or title reads like a VPN switch stays a preview.
      {{"--tw-office-preview", "x.docx", "0", "0", "--vpn-cleanup"},
       "office x.docx 0 0 --vpn-cleanup",
       14},
      {{"--tw-office-preview", "--vpn-cleanup", "0", "0", "T"}, "office --vpn-cleanup 0 0 T", 14},
      // With another count it is no preview, and the scan finds the switch.
      {{"--tw-office-preview", "x.docx", "0", "--vpn-cleanup"}, "vpn", 13},
      // Switches are case-sensitive.
      {{"--TW-OCR"}, "full", 15},
      // The convert switch with count 3 wins over a later helper switch.
      {{"--tw-convert", "--tw-ocr"}, "convert --tw-ocr", 11},
  };
  for (const auto& c : cases) {
    // The fake hand-off refuses by default, so a case that did form a start request would still
    // end as a full instance.
    Recorder r;
    std::vector<std::string> args{"/usr/bin/tarnwright"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int code = main_entry(args, r.hooks());
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(code, c.code) << shown;
    // Exactly one outcome may run: a helper mode that fell through to the full instance would
    // leave two entries.
    ASSERT_EQ(r.ran.size(), 1u) << shown;
    EXPECT_EQ(r.ran[0], c.ran) << shown;
  }
}

TEST(MainEntry, AStartRequestIsHandedOffFirst) {
  {
    Recorder r;
    r.hand_off_takes = true;
    // With the request taken, the exit code is 0 and no other hook runs, not even the full
    // instance.
    std::vector<std::string> args{"tarnwright", "--view", "/home/a/x.txt"};
    EXPECT_EQ(main_entry(args, r.hooks()), 0);
    EXPECT_TRUE(r.ran.empty());
    EXPECT_EQ(r.handed, (StartRequest{"/home/a/x.txt", OpenAction::View}));
  }
  {
    // Not taken (no first instance, no answer in time, refused): a full instance.
    Recorder r;
    std::vector<std::string> args{"tarnwright", "/home/a"};
    EXPECT_EQ(main_entry(args, r.hooks()), 15);
    EXPECT_EQ(r.handed, (StartRequest{"/home/a", OpenAction::Open}));
    EXPECT_EQ(r.ran, std::vector<std::string>{"full"});
  }
  // No request (no path, a relative path, three arguments): nothing is handed over.
  for (std::vector<std::string> args : {std::vector<std::string>{"tarnwright"},
                                        {"tarnwright", "docs"},
                                        {"tarnwright", "/a", "/b", "/c"},
                                        {"tarnwright", "--VIEW", "/a"}}) {
    Recorder r;
    // The fake would accept a request, so arguments wrongly read as one would give exit code 0
    // instead of 15.
    r.hand_off_takes = true;
    EXPECT_EQ(main_entry(args, r.hooks()), 15);
    EXPECT_FALSE(r.handed);
  }
}

// The largest value of each width is paired with the next number up: 4294967296 still fits 64 bits
// but gives 0 in 32, and 18446744073709551616 gives 0 in both. An overflow is thus never wrapped
// or cut to the largest value.
TEST(HelperNumber, ReadsDecimalDigitsElseZero) {
  struct Case {
    std::string_view text;
    std::uint64_t u64;
    std::uint32_t u32;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+42", 42, 42},
      {"0042", 42, 42},
      {"", 0, 0},
      {"+", 0, 0},
      {"-1", 0, 0},
      {"++1", 0, 0},
      {" 1", 0, 0},
      {"1a", 0, 0},
      {"0x10", 0, 0},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, 0},
      {"18446744073709551615", 18446744073709551615u, 0},
      {"18446744073709551616", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_number_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(helper_number_u32(c.text), c.u32) << c.text;
  }
}

}  // namespace
}  // namespace tw::app
