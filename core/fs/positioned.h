#pragma once
// Positioned files that are not opened through a backend: an open descriptor (borrowed or
// owned) and bytes in memory. Handed to `RandomReader::over`, they let every reader of file
// contents (the content probes, the zip packages) read through the one random-access reader.

#include <memory>
#include <string_view>

#include "core/fs/backend.h"
#include "core/fs/random_reader.h"
#include "platform/fs.h"

namespace tw::fs {

// Reads of `file` at any offset, its own position left alone; `file` must outlive the result.
std::unique_ptr<PositionedFile> positioned_file(const platform::File& file);
// The same over a descriptor the result keeps and closes.
std::unique_ptr<PositionedFile> positioned_file_owned(platform::File file);
// Reads of `bytes`, which must outlive the result.
std::unique_ptr<PositionedFile> positioned_bytes(std::string_view bytes);

// A direct reader (nothing cached) over one of those, of `size` bytes.
std::unique_ptr<RandomReader> direct_reader(std::unique_ptr<PositionedFile> file,
                                            std::uint64_t size);
// A direct reader over bytes in memory, which must outlive it.
std::unique_ptr<RandomReader> bytes_reader(std::string_view bytes);

}  // namespace tw::fs
