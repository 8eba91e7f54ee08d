/*
 * Checks the gate against the compiled-in lists rather than a made-up table, so changing a list
 * can require changing a case here. One table of cases covers the yes or no answer, and a last
 * check pins the wording of a refusal.
 */
#include "app/gate/window_access.h"

#include <gtest/gtest.h>

namespace tw::app::gate {
namespace {

TEST(WindowAccess, EachWindowReachesOnlyItsPagesCommands) {
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  // The malformed labels are paired with commands that the well-formed label may call, such as
  // "confirm-3x" with confirm_ready, so a false there comes from the label and not from the list.
  // "Main" shows that labels are case-sensitive.
  const Case cases[] = {
      {"main", "run_command", true},
      {"main", "no_such_command", true},  // main reaches the dispatcher, which answers not found
      {"confirm-3", "confirm_ready", true},
      {"confirm-3", "confirm_show", true},
      {"confirm-3", "confirm_answer", true},
      {"confirm-3", "ai_reveal_keys", false},
      {"confirm-", "confirm_ready", false},
      {"confirm-3x", "confirm_ready", false},
      {"viewer-12", "viewer_ready", true},
      {"viewer-12", "view_text", true},
      {"viewer-12", "kdbx_open", true},
      {"viewer-12", "read_hex", true},
      // The viewer's "PDF 轉圖片" writes its pictures itself and shows their folder.
      {"viewer-12", "pdf_images_begin", true},
      {"viewer-12", "pdf_images_page", true},
      {"viewer-12", "pdf_images_finish", true},
      {"viewer-12", "pick_folder", true},
      {"viewer-12", "pdf_save_markdown", false},
      {"viewer-12", "run_command", false},
      {"viewer-12", "remotes_list", false},
      {"viewer-12", "confirm_answer", false},
      {"viewer-x", "view_text", false},
      {"rdp-ask-7", "rdp_ask_ready", true},
      {"rdp-ask-7", "rdp_answer", true},
      {"rdp-ask-7", "rdp_disconnect", false},
      {"rdp-banner", "rdp_banner_ready", true},
      {"rdp-banner", "rdp_disconnect", true},
      {"rdp-banner", "rdp_answer", false},
      {"rdp-banner2", "rdp_banner_ready", false},
      {"Main", "list_dir", false},
      {"", "list_dir", false},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing pair, each named by its
  // window and command.
  for (const auto& c : cases)
    EXPECT_EQ(window_may_call(c.window, c.command), c.allowed) << c.window << " " << c.command;
  EXPECT_EQ(check_window_access("viewer-1", "run_command").error().message,
            "Command run_command is not allowed in window viewer-1");
}

}  // namespace
}  // namespace tw::app::gate
