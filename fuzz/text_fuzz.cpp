// Text components from arbitrary bytes through all three entry points: JSON
// (falling back to legacy), legacy § strings, and network NBT. Checks the
// invariants every caller relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcproto/text.hpp"

namespace {

void check(const mc::Spans& spans) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const mc::Span& s = spans[i];
        if (s.text.empty()) std::abort();
        if (i > 0 && spans[i - 1].style == s.style) std::abort();  // not merged
        if (!mc::is_valid_utf8(
                mc::Bytes(reinterpret_cast<const std::uint8_t*>(s.text.data()), s.text.size()))) {
            std::abort();
        }
        total += s.text.size();
    }
    if (total > mc::kTextMaxBytes) std::abort();
    // The page gets these as JSON; the writer must accept them.
    nlohmann::ordered_json j = spans;
    (void)j.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check(mc::spans_from_json(text));
    check(mc::spans_from_legacy(text));
    mc::Reader r(mc::Bytes(data, size));
    auto component = mc::read_text_component(r);
    if (component.ok()) check(*component);
    return 0;
}
