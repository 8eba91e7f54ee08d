/*
 * Builds permission records from raw SFTP attributes and compares two of them field by field.
 */
#include "core/sftp/attrs.h"

namespace tw::sftp {

SftpAttrs sftp_perm_record(const FileAttrs& attrs) {
  SftpAttrs r;
  if (attrs.size) r.size = std::to_string(*attrs.size);
  if (attrs.permissions) {
    // For 0104755 this gives mode 04755 and type 0x8000. Without permissions both stay absent and
    // `editable` stays false.
    r.mode = *attrs.permissions & 07777;
    r.file_type = *attrs.permissions & kFileTypeMask;
    r.editable = *r.file_type == kFileTypeFolder || *r.file_type == kFileTypeRegular;
  }
  r.uid = attrs.uid;
  r.gid = attrs.gid;
  r.mtime = attrs.mtime;
  return r;
}

bool sftp_attrs_equal(const SftpAttrs& a, const SftpAttrs& b) {
  return a.size == b.size && a.mode == b.mode && a.uid == b.uid && a.gid == b.gid &&
         a.mtime == b.mtime && a.file_type == b.file_type && a.editable == b.editable;
}

}  // namespace tw::sftp
