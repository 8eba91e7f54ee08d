#pragma once
// The screening of a Word, Excel or PowerPoint package before it is handed to an outside
// previewer: the package passes only when nothing in it could make that previewer run code,
// reach past the package or evaluate live data (macro projects, embedded objects, controls,
// add-ins, data connections, external links and targets, fields, formulas that call outside
// services, imported chunks of other documents). Decided from the zip directory and the XML
// parts alone; nothing is executed or rendered, and the answer never says what was found.

#include <cstdint>
#include <string_view>

#include "core/package/zip_package.h"

namespace tw::office {

// All XML, relationship and VML parts together, and one of them, by declared size.
inline constexpr std::uint64_t kScreenBudgetBytes = 48u << 20;
inline constexpr std::uint64_t kScreenPartBytes = 16u << 20;
inline constexpr std::uint64_t kScreenPrinterSettingsBytes = 256u << 10;

enum class Screening : std::uint8_t { Pass, Refuse };

// Screens the whole package; any read failure refuses it.
Screening screen_office_package(const package::ZipPackage& archive);

// True unless the relationship's TargetMode is exactly "Internal" (letter case counts).
bool target_mode_not_internal(std::string_view mode);
// True for a target holding '%', ':' or '\', or starting with two slashes.
bool target_looks_external(std::string_view target);

}  // namespace tw::office
