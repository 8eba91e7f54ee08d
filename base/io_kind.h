#pragma once
// The kinds of I/O errors, shared by the local file layer and every remote backend, so that a
// caller can tell "not found" from "already exists" whatever location answered. They travel in
// `tw::Error::kind`; the text in `tw::Error::message` is what the user sees.

#include <string_view>

namespace tw::io_kind {

inline constexpr std::string_view kNotFound = "not-found";
inline constexpr std::string_view kPermissionDenied = "permission-denied";
inline constexpr std::string_view kAlreadyExists = "already-exists";
inline constexpr std::string_view kInvalidInput = "invalid-input";
inline constexpr std::string_view kInvalidData = "invalid-data";
inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kCrossesDevices = "crosses-devices";
inline constexpr std::string_view kDirectoryNotEmpty = "directory-not-empty";
inline constexpr std::string_view kReadOnlyFilesystem = "read-only-filesystem";
inline constexpr std::string_view kResourceBusy = "resource-busy";
inline constexpr std::string_view kStorageFull = "storage-full";
inline constexpr std::string_view kInvalidFilename = "invalid-filename";
// The connection to a server broke (or was closed to end a call under a cancel): the call did not
// complete, and the backend connects afresh for its next one.
inline constexpr std::string_view kConnectionAborted = "connection-aborted";
// A server did not answer within the call's time limit.
inline constexpr std::string_view kTimedOut = "timed-out";
// Nothing listens at the address a connection was made to.
inline constexpr std::string_view kConnectionRefused = "connection-refused";
inline constexpr std::string_view kOther = "other";

}  // namespace tw::io_kind
