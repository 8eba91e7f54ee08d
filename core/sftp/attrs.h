#pragma once
// The permission record of a remote item: the part of its SFTP attributes that the permission
// dialog shows and sends back, so that a change is applied only when the item is still as it was
// shown.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "core/sftp/packet.h"

namespace tw::sftp {

inline constexpr std::uint32_t kFileTypeMask = 0xF000;
inline constexpr std::uint32_t kFileTypeFolder = 0x4000;
inline constexpr std::uint32_t kFileTypeRegular = 0x8000;
inline constexpr std::uint32_t kFileTypeLink = 0xA000;

struct SftpAttrs {
  std::optional<std::string> size;  // decimal text: a 64-bit size does not fit a page number
  std::optional<std::uint32_t> mode;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> mtime;
  std::optional<std::uint32_t> file_type;
  bool editable = false;
};

inline auto record_fields(const SftpAttrs*) {
  using A = SftpAttrs;
  return record<A>("SftpAttrs", field("size", &A::size), field("mode", &A::mode),
                   field("uid", &A::uid), field("gid", &A::gid), field("mtime", &A::mtime),
                   field("fileType", &A::file_type), field("editable", &A::editable));
}

// The record of `attrs`: the permission bits and the file type split apart, each part absent
// when the attributes lack it; editable only for a folder or a regular file.
SftpAttrs sftp_perm_record(const FileAttrs& attrs);

// Equal in all seven fields; an absent field equals only an absent one.
bool sftp_attrs_equal(const SftpAttrs& a, const SftpAttrs& b);

}  // namespace tw::sftp
