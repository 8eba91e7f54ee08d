// Fuzz target: any bytes as journal.json. What reads must write back, and what was written must
// read again with the same records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/journal/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto journal =
      tw::journal::journal_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!journal) return 0;
  auto text = tw::journal::journal_text(*journal);
  if (!text) __builtin_trap();
  auto again = tw::journal::journal_from_text(*text);
  if (!again || again->records.size() != journal->records.size() ||
      again->unread.size() != journal->unread.size() || again->next_id != journal->next_id)
    __builtin_trap();
  return 0;
}
