#pragma once
// The error texts the media and picture readers answer when a file cannot be read or written,
// and the one text for a damaged layered picture file.

#include <string>

#include "base/error.h"

namespace tw::picture {

inline constexpr std::string_view kCannotReadPrefix = "無法讀取:";
inline constexpr std::string_view kCannotWritePrefix = "無法寫入:";
inline constexpr std::string_view kPsdDamagedText = "PSD 檔案不完整或已損毀";

// "無法讀取:" followed directly by the error's display text.
inline std::string fmt_read_error(Error e) { return std::string(kCannotReadPrefix) + e.message; }

// "無法寫入:" followed directly by the error's display text.
inline std::string fmt_write_error(Error e) { return std::string(kCannotWritePrefix) + e.message; }

inline std::string psd_damaged_error() { return std::string(kPsdDamagedText); }

}  // namespace tw::picture
