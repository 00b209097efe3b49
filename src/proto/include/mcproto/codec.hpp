// Frames on the TCP stream: encode_frame for outgoing packets (stored zlib
// blocks when compressed) and FrameDecoder, which skips unwanted frames after
// learning only their packet id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "mcproto/buf.hpp"

namespace mc {
// Declared by the codec; see codec.cpp.
}  // namespace mc
