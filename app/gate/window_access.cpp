#include "app/gate/window_access.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace tw::app::gate {

namespace {

// The confirm page: fetch the question, size the window, answer.
constexpr std::string_view kConfirmCommands[] = {"confirm_ready", "confirm_show", "confirm_answer"};

// The F3 viewer page and what it shows; the commands its views call.
constexpr std::string_view kViewerCommands[] = {
    // the page itself: its request, language and settings
    "viewer_ready", "ed_lang", "lang_pack", "load_settings",
    // text, binary and read-only hex views, the document tools
    "view_text", "view_rows", "view_find", "view_encodings", "read_text", "read_hex", "bin_info",
    "bin_read", "document_search", "document_slice", "cancel_list",
    // opening a path: the open check, remote and archive copies, the password and RAR-tool
    // dialogs a fetch may ask for
    "checked_open", "remote_stream_open", "remote_stream_close", "remote_view_fetch",
    "archive_view_fetch", "archive_set_password", "rar_tool_status", "rar_tool_set",
    // pictures with HDR
    "hdr_probe", "hdr_preview", "hdr_pixels",
    // EPUB books and KeePass databases (with the key file picker)
    "epub_open", "epub_chapter", "kdbx_open", "kdbx_entry", "kdbx_reveal", "kdbx_copy", "kdbx_totp",
    "kdbx_close", "pick_file",
    // office documents
    "office_read", "office_slide", "office_slide_media", "office_word_html", "office_sheet_html",
    "office_preview_native", "office_preview_stop",
    // video and audio tracks, subtitles and their export
    "video_audio_sources", "video_audio_chunk", "video_audio_cancel", "video_subtitle_sources",
    "video_subtitle_load", "video_subtitle_cancel", "video_subtitle_prepare",
    "video_subtitle_prepare_cancel", "video_subtitle_export", "pick_save"};

// The remote-desktop server's question window and its banner.
constexpr std::string_view kRdpAskCommands[] = {"rdp_ask_ready", "rdp_answer"};
constexpr std::string_view kRdpBannerCommands[] = {"rdp_banner_ready", "rdp_disconnect"};

bool digits_after(std::string_view label, std::string_view prefix) {
  if (!label.starts_with(prefix) || label.size() == prefix.size()) return false;
  return std::ranges::all_of(label.substr(prefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

bool listed(std::span<const std::string_view> list, std::string_view command) {
  return std::ranges::find(list, command) != list.end();
}

}  // namespace

WindowClass window_class(std::string_view label) {
  if (label == "main") return WindowClass::Main;
  if (label == "rdp-banner") return WindowClass::RdpBanner;
  if (digits_after(label, "confirm-")) return WindowClass::Confirm;
  if (digits_after(label, "viewer-")) return WindowClass::Viewer;
  if (digits_after(label, "rdp-ask-")) return WindowClass::RdpAsk;
  return WindowClass::Other;
}

bool window_may_call(std::string_view window, std::string_view command) {
  switch (window_class(window)) {
    case WindowClass::Main:
      return true;
    case WindowClass::Confirm:
      return listed(kConfirmCommands, command);
    case WindowClass::Viewer:
      return listed(kViewerCommands, command);
    case WindowClass::RdpAsk:
      return listed(kRdpAskCommands, command);
    case WindowClass::RdpBanner:
      return listed(kRdpBannerCommands, command);
    case WindowClass::Other:
      return false;
  }
  return false;
}

Result<> check_window_access(std::string_view window, std::string_view command) {
  if (window_may_call(window, command)) return {};
  return fail(fmt::format("Command {} is not allowed in window {}", command, window));
}

}  // namespace tw::app::gate
