#pragma once
// The send target as the page holds it (the declared record) and as the AI layer compares it.
#include "contract/ai_features.h"
#include "core/ai/config/config.h"

namespace tw::app::ai_features {

ai::DocumentTarget target_of(const DocumentTarget& t);
DocumentTarget record_of(const ai::DocumentTarget& t);

}  // namespace tw::app::ai_features
