// The one-line text of a studio task's confirmed facts that the planning and
// vision models get as context: labelled facts, the selling points and the
// facts still unknown (which the model must not make up).
//
// Thread-safety: pure; may be called from any thread.
#pragma once

#include <string>

#include "image_studio/studio_records.h"

namespace lumora::image_studio {

// "商品名：…；类目：…；…；卖点：a、b；未知信息（不得编造）：brand" from the
// facts that are not blank (values trimmed, list items as stored); the empty
// text for facts with nothing filled in.
std::string studio_facts_summary(const ImageStudioFacts& facts);

}  // namespace lumora::image_studio
