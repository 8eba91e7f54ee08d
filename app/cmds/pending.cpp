// The commands whose areas are not built yet. Each row keeps its command's name and handler
// kind, so the table is whole from the start; a call answers that the command is not available
// yet. An area that gets built declares its rows in its own rows function (the table's join
// skips pending names that an area declares) and its names then leave this list.
#include "app/cmds/pending.h"

namespace tw::app {

namespace {

struct PendingName {
  std::string_view name;
  HandlerKind kind;
};

constexpr HandlerKind kI = HandlerKind::Immediate;
constexpr HandlerKind kT = HandlerKind::Task;
constexpr HandlerKind kB = HandlerKind::Blocking;
constexpr HandlerKind kJ = HandlerKind::Job;

constexpr PendingName kPending[] = {
    // Language packs and language choice
    // Data folders and settings readers
    // Terminal launcher
    // External programs and tools
    // About and update status commands
    // Folder watching
    // Undo command entry
    {"journal_undo", kB},
    // Small panel commands
    {"double_click_metrics", kI},
    {"enter_target", kI},
    {"file_icon_cancel", kI},
    {"make_file", kI},
    {"operation_log_info", kI},
    {"places", kI},
    {"reveal_path", kI},
    {"view_encodings", kI},
    // File-manager context-menu registration
    {"explorer_menu_set", kI},
    {"explorer_menu_status", kI},
    // Server diagnosis and router probe commands
    {"servers_diagnose", kT},
    {"servers_upnp_probe", kT},
    // File panels, virtual paths and directory listing
    {"journal_list", kB},
    {"journal_preview", kB},
    {"thumbnail", kB},
    // Job commands, queue and plans
    {"queue_add", kI},
    {"queue_clear_done", kI},
    {"queue_list", kI},
    {"queue_move", kI},
    {"queue_pause", kI},
    {"queue_remove", kI},
    {"queue_resume", kI},
    // Job bodies
    {"virustotal_quotas", kT},
    {"virustotal_versions", kB},
    // Remote connections hub and remote editing
    {"kdbx_close", kI},
    {"kdbx_copy", kI},
    {"kdbx_entry", kI},
    {"kdbx_reveal", kI},
    {"kdbx_totp", kI},
    {"ssh_launch", kI},
    // Viewers
    {"checked_open", kB},
    {"epub_chapter", kB},
    {"epub_open", kB},
    {"file_icon_png", kB},
    {"kdbx_open", kB},
    // PDF tools
    {"pdf_images_finish", kT},
    {"pdf_split", kT},
    {"pdf_assemble", kB},
    {"pdf_images", kB},
    {"pdf_images_begin", kB},
    {"pdf_images_page", kB},
    {"pdf_info", kB},
    {"pdf_merge", kB},
    {"pdf_number", kB},
    {"pdf_ocr_page", kB},
    {"pdf_optimize", kB},
    {"pdf_overlay", kB},
    {"pdf_protect", kB},
    {"pdf_save_markdown", kB},
    {"pdf_set_info", kB},
    {"pdf_stamp", kB},
    {"pdf_unlock", kB},
    // Document editor commands
    {"ed_arg_theme", kI},
    {"ed_compare_args", kI},
    {"ed_remote_info", kI},
    {"ed_remote_title", kI},
    {"video_cancel", kI},
    {"audio_export", kB},
    {"audio_meta", kB},
    {"audio_wave", kB},
    {"ed_open", kB},
    {"ed_save", kB},
    {"img_edit_preview", kB},
    {"img_export", kB},
    {"office_deck", kB},
    {"office_deck_save", kB},
    {"office_deck_slide", kB},
    {"office_sheet_grid", kB},
    {"office_sheet_save", kB},
    {"office_word", kB},
    {"office_word_save", kB},
    {"pdf_ocr_capabilities", kB},
    {"video_audio_export", kB},
    {"video_export", kB},
    {"video_info", kB},
    // Media conversion, subtitles and screen recording
    // AI commands
    // Server control, port mapping and dynamic DNS
    {"rdp_answer", kI},
    {"rdp_ask_ready", kI},
    {"rdp_banner_ready", kI},
    {"rdp_conn_delete", kI},
    {"rdp_conn_list", kI},
    {"rdp_conn_save", kI},
    {"rdp_disconnect", kI},
    {"rdp_monitor_cut", kI},
    {"rdp_open", kI},
    {"rdp_resume_asking", kI},
    {"rdp_set_guest", kI},
    {"rdp_set_open_router_port", kI},
    {"rdp_status", kI},
    {"rdp_unblock_ip", kI},
    {"servers_add_user", kI},
    {"servers_ddns_clear_token", kI},
    {"servers_ddns_has_token", kI},
    {"servers_disconnect", kI},
    {"servers_locked_ips", kI},
    {"servers_log", kI},
    {"servers_pending_binding", kI},
    {"servers_sessions", kI},
    {"servers_set_config", kI},
    {"servers_set_enabled", kI},
    {"servers_set_perms", kI},
    {"servers_set_sftp_folder", kI},
    {"servers_set_upnp_auto", kI},
    {"servers_start", kI},
    {"servers_status", kI},
    {"servers_stop", kI},
    {"servers_unlock_ip", kI},
    {"servers_upnp_auto", kI},
    {"servers_users", kI},
    {"servers_verify_binding", kI},
    {"ssh_identity", kI},
    {"ssh_options", kI},
    {"ssh_regenerate_host_key", kI},
    {"ssh_set_options", kI},
    {"vpn_connection_code", kI},
    {"vpn_doh", kI},
    {"vpn_doh_presets", kI},
    {"vpn_identity", kI},
    {"vpn_parse_connection_code", kI},
    {"vpn_regenerate_identity", kI},
    {"vpn_set_doh", kI},
    {"servers_ddns_set_token", kT},
    {"servers_ddns_update", kT},
    {"servers_ddns_zones", kT},
    {"servers_upnp_close", kT},
    {"servers_upnp_open", kT},
    {"servers_wan_check", kT},
    {"servers_rebind_user", kB},
    {"servers_remove_user", kB},
    {"servers_stop_all", kB},
    // VPN client, elevated helper and kill switch
    {"vpn_client_connect", kI},
    {"vpn_client_disconnect", kI},
    {"vpn_client_restore", kI},
    {"vpn_client_stale", kI},
    {"vpn_client_status", kI},
    {"vpn_client_clear_stale", kB},
    // Desktop integration, external services and update
    {"virustotal_has_key", kI},
    {"virustotal_set_key", kI},
    {"archive_write_info", kB},
    {"drag_out", kB},
    {"list_fonts", kB},
    {"shell_menu", kB},
    {"sys_icons_ext", kB},
    {"tools_status", kB},
    {"update_check", kB},
    {"run_virustotal_history", kJ},
    {"run_virustotal_scan", kJ},
};

}  // namespace

std::vector<CommandRow> pending_command_rows() {
  std::vector<CommandRow> rows;
  rows.reserve(std::size(kPending));
  for (const auto& p : kPending) rows.push_back(CommandRow{p.name, p.kind, {}});
  return rows;
}

}  // namespace tw::app
