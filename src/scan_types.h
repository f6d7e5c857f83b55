// How a scanner hands out its match.
#pragma once

#include <functional>
#include <string_view>

namespace gffgene {

// Called at most once, with the matching line as read (newline included);
// the bytes stay valid only during the call.
using MatchHandler = std::function<void(std::string_view raw_line)>;

}  // namespace gffgene
