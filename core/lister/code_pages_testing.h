#pragma once
// Test support of the lister's tests: the code pages of a machine set up for the US.

#include "platform/locale_code_pages.h"

namespace tw::lister::testing {

inline constexpr platform::CodePages kUs{1252, 437};

}  // namespace tw::lister::testing
