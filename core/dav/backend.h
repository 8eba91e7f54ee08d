#pragma once
// The WebDAV file backend (schemes dav and davs). A location's pooled connection holds one link
// per location key: the key's `DavClient`, shared by every operation and every thread. Listing
// and stat are PROPFIND replies read through the href rules of href.h; changes are MKCOL, DELETE,
// MOVE and PROPPATCH judged by their status and, where one came, their multistatus body. Reads
// are ranged GETs that resume by themselves after a lost connection when a strong entity tag
// names the same version; uploads go with PUT to a hidden temporary name beside the target and
// take its name by MOVE only once the server confirmed it stored every byte.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dav/engine.h"
#include "core/dav/protocol.h"
#include "core/fs/backend.h"
#include "core/fs/connection.h"

namespace tw::dav {

inline constexpr std::string_view kBadAddressText = "WebDAV 位址格式不正確";
inline constexpr std::string_view kOtherItemText = "WebDAV 伺服器回應的位置與查詢的項目不符";
inline constexpr std::string_view kOtherFolderText = "WebDAV 伺服器回應的位置與所列的資料夾不符";
inline constexpr std::string_view kItemMissingText = "WebDAV 伺服器的回應不含所查詢的項目";
inline constexpr std::string_view kNotFoundText = "找不到檔案或資料夾";
inline constexpr std::string_view kNotFolderText = "這不是資料夾";
inline constexpr std::string_view kIsFolderText = "這是資料夾,不是檔案";
inline constexpr std::string_view kPartialFailureText =
    "伺服器回報部分項目操作失敗(回應內含失敗狀態)";
inline constexpr std::string_view kUploadEndedText = "上傳已結束";

// The stat of one item: its metadata and, where the server sent one, its entity tag.
struct DavStat {
  fs::ItemMeta meta;
  std::optional<std::string> etag;
};

// PROPFIND depth 0 of the item at `segments`; the answering URL and the response naming the
// item are checked against what was asked.
Result<DavStat> dav_stat_with_etag(DavClient& client, std::span<const std::string> segments);

// One item of a listing: an entry, or an item error that stands in its place.
using DavListItem = std::variant<fs::DirItem, Error>;

// The children of the folder at `segments` in the server's order. Names Windows cannot use,
// a name listed twice, a child without properties and an href outside the folder become item
// errors; the folder being a file fails the listing.
Result<std::vector<DavListItem>> dav_list_folder(DavClient& client,
                                                 std::span<const std::string> segments,
                                                 const CancelToken& cancel);

// Success when `status` is one of `allowed` and a multistatus body, if the body is one, reports
// no failed item.
Result<void> dav_check_reply(DavClient& client, unsigned status, std::string_view body,
                             std::span<const unsigned> allowed);

// The hidden name an upload to `name` is written under before it takes the name.
std::string dav_upload_temp_name(std::string_view name);

// A strong entity tag, none for a weak one ("W/...").
std::optional<std::string> strong_etag(std::optional<std::string> etag);

// The byte range of a 206 reply's Content-Range: first, last and the total (none for "*").
struct DavContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};
std::optional<DavContentRange> dav_parse_content_range(std::string_view value);

// Clears the kept sign-in state, then asks for the root: a server that answers at all (even with
// 403 or 404) is reached; a refused login or no connection fails.
Result<void> dav_reconnect_check(DavClient& client);

// The backend over a location's pooled connection.
Result<fs::FileBackendPtr> make_dav_backend(const fs::ConnectionPtr& connection);
// The resolver for the dav and davs schemes.
fs::BackendResolverPtr make_dav_resolver(DavProtocol::Options options = {});

}  // namespace tw::dav
