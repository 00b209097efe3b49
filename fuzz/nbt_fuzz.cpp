// Network NBT from arbitrary bytes: must end in a value or an error, never
// crash, hang or allocate beyond the size budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mcproto/nbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mc::Reader r(mc::Bytes(data, size));
    auto v = mc::read_network_nbt(r);
    if (r.pos() > size) std::abort();
    if (v.ok() && !v->has_value() && r.pos() != 1) std::abort();
    return 0;
}
