#pragma once
// The names of a PDF's page-image export: the document stem made safe as a file name, and the
// fresh folder the page images go to ("<stem> pages", then "<stem> pages (2)", ...).

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/support.h"
#include "base/error.h"

namespace tw::app::editor {

// At most 80 characters; control characters, '"' and * / : < > ? \ | become '_'; trailing
// spaces and dots and leading white space go; empty gives "PDF"; a reserved device name of
// Windows gets '_' before it, so the name also travels to such file systems.
std::string sanitize_export_stem(std::string_view text);

// Creates the folder "<stem> <suffix>" in `parent` (which must exist), or the first free one of
// "<stem> <suffix> (2)" to "(999)"; answers its path. Other failures are answered at once.
Result<std::string> create_page_image_folder(std::string_view parent, std::string_view stem,
                                             std::string_view suffix);

// The longest `data` a page may send: the Base64 length of 200 MiB of picture.
inline constexpr std::size_t kPageImageDataLimit = 279'620'268;
// The highest page count a batch takes.
inline constexpr std::uint32_t kPageImageMaxTotal = 100'000;

inline constexpr std::string_view kPageImageTooLargeText = "頁面圖片太大";
inline constexpr std::string_view kPageImageBadText = "頁面圖片格式不正確";
inline constexpr std::string_view kPageImageExistsText = "同名檔案已存在，請選擇其他檔名";

// The picture bytes of a page's `data`: standard Base64, white space around it allowed, that
// must begin with the signature of `format` (the eight PNG bytes, or FF D8 FF of a JPEG).
// Nothing else of the picture is examined; it is written as the page made it.
Result<std::string> decode_page_image(std::string_view data, PageImageFormat format);

// "<cleaned stem>-p<page>.<png|jpg>", the page numbered with at least two digits and as many as
// the larger of `page` and `total` has, so the files sort in page order.
std::string page_image_name(std::string_view stem, std::uint32_t page, std::uint32_t total,
                            PageImageFormat format);

// Decodes `data` and writes it as the new file page_image_name(...) in `dir`; an existing file
// of that name refuses the write. Answers the written file's path.
Result<std::string> write_page_image(std::string_view dir, std::string_view stem,
                                     std::string_view data, std::uint32_t page,
                                     std::uint32_t total, PageImageFormat format);

// One open export: the folder made for it, what its pages are named after, and the files its
// pages wrote in the order they completed. It belongs to the window that began it.
struct PageImageBatch {
  std::string window;
  std::string dir;
  std::string stem;
  std::uint32_t total = 0;
  PageImageFormat format = PageImageFormat::Png;
  std::vector<std::string> written;
  std::chrono::steady_clock::time_point last_used;
};

// The open batches of the process. Ids start at 1 and are never reused. A batch ends through
// `finish` from its own window, or when it has seen no call for `idle` (the page that began it
// was closed or crashed): such a batch is handed out by `take_abandoned` so its files still get
// their undo record. The lock is held only for the look-ups, never during file work.
class PageImageBatches {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kIdle{10};

  explicit PageImageBatches(std::chrono::steady_clock::duration idle = kIdle) : idle_(idle) {}

  std::uint64_t begin(PageImageBatch batch, Clock::time_point now = Clock::now());
  // A copy of the batch `id` of `window` without its files (none when it is not open for that
  // window), its idle time restarted.
  std::optional<PageImageBatch> find(std::uint64_t id, std::string_view window,
                                     Clock::time_point now = Clock::now());
  // Records a written file; false when the batch ended meanwhile (the file is then not recorded).
  bool add_written(std::uint64_t id, std::string_view window, std::string path,
                   Clock::time_point now = Clock::now());
  // Removes the batch `id` of `window` and answers it.
  std::optional<PageImageBatch> finish(std::uint64_t id, std::string_view window);
  // Removes and answers every batch idle for longer than the limit.
  std::vector<PageImageBatch> take_abandoned(Clock::time_point now = Clock::now());

 private:
  std::chrono::steady_clock::duration idle_;
  std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, PageImageBatch> open_;
};

}  // namespace tw::app::editor
