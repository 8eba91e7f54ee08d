#include "core/media/convert/apply.h"

namespace tw::media {

std::string recycle_failed_text(std::string_view error) {
  return "無法把原檔移到資源回收筒:" + std::string(error);
}
std::string converted_final_path(std::string_view source, std::string_view) { return std::string(source); }
Result<std::pair<std::string, std::string>> apply_converted_item(ConvertItem&) {
  return fail("not yet");
}
Result<DeleteOutcome> delete_if_unchanged(std::string_view, const journal::Version&) {
  return DeleteOutcome::NotDeleted;
}
bool check_convert_item(ConvertQueue&) { return false; }
void discard_convert_output(ConvertQueue&) {}
void apply_reviewed_conversions(LiveConvertQueue&, const ConvertJournalSink&, const ConvertNotifier&) {}

}  // namespace tw::media
