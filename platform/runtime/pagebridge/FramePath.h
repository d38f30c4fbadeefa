// A frame's place in its page as the bridge script reports it: the indexes of
// the frame and of each frame around it in their parents' frame lists, from
// the top window down, joined by '/' ("" is the top window, "0/2" the third
// frame of the first frame).
//
// Threads: any thread (pure functions).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorel::runtime::pagebridge {

// Pages nest a few frames; anything deeper is refused rather than built.
inline constexpr std::size_t kMaxFrameDepth = 32;
// A frame list longer than this is no page's.
inline constexpr unsigned kMaxFrameIndex = 99999;

// The indexes of a path, top first; nullopt for a path that is malformed (an
// empty part, a part that is no decimal index up to kMaxFrameIndex) or nested
// deeper than kMaxFrameDepth.
std::optional<std::vector<unsigned>> ParseFramePath(std::string_view path);

}  // namespace quorel::runtime::pagebridge
