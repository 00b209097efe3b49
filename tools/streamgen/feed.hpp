// Hands a stream to a FrameDecoder as a socket would: reads of at most
// `read_size` bytes into the decoder's own buffer, each followed by taking
// every complete frame out. The inspector and the codec benchmark time this
// path, the one the client takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "mcproto/codec.hpp"

namespace streamgen {

// Calls on_frame(const mc::Frame&) for each wanted frame and after_read()
// once each read's frames are out; stops after the read where the decoder
// reports an error, and returns that error.
template <class OnFrame, class AfterRead>
std::optional<mc::ProtoError> feed(mc::FrameDecoder& d, std::span<const std::uint8_t> stream,
                                   std::size_t read_size, const mc::WantedTable& wanted,
                                   OnFrame&& on_frame, AfterRead&& after_read) {
    for (std::size_t at = 0; at < stream.size();) {
        auto spare = d.prepare_read();
        const std::size_t n = std::min({spare.size(), read_size, stream.size() - at});
        std::memcpy(spare.data(), stream.data() + at, n);
        d.commit(n);
        at += n;
        std::optional<mc::ProtoError> error;
        for (;;) {
            auto r = d.next_frame(wanted);
            if (!r) {
                error = r.error();
                break;
            }
            if (!*r) break;
            on_frame(**r);
        }
        after_read();
        if (error) return error;
    }
    return std::nullopt;
}

}  // namespace streamgen
