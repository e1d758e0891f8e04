// Whether a platform name denotes JD. JD stores are served through JD's
// merchant desktop client, never through an in-app window, so every place
// that treats JD apart asks this one question.
//
// Pure function, safe on any thread.
#pragma once

#include <string_view>

namespace lumora::domain {

// True when the name, trimmed, ASCII lower-cased and stripped of every
// blank, '-', '/' and '_', is one of JD's names ("jd", "jingdong", "京东",
// "商家咚咚" ...). Any other difference (a dot, a further word, a full-width
// letter) makes it another platform.
bool is_jd_platform(std::string_view name);

}  // namespace lumora::domain
