#pragma once
// The send target as the page holds it (the declared record) and as the AI layer compares it:
// `target_of` (entries.h) reads the page's record, `record_of` writes one back.
#include "app/ai/features/entries.h"
#include "contract/ai_features.h"
#include "core/ai/config/config.h"

namespace tw::app::ai_features {

DocumentTarget record_of(const ai::DocumentTarget& t);

}  // namespace tw::app::ai_features
