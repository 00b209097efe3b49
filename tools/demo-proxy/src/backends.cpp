#include "demoproxy/types.hpp"

namespace demoproxy {

std::vector<Backend> default_backends() {
    return {
        {"lobby", "minecraft:overworld", 1001, ""},
        {"survival", "minecraft:overworld", 2002, ""},
        {"skyblock", "minecraft:the_end", 3003, ""},
        {"oneblock", "minecraft:overworld", 4004, ""},
        {"creative-1", "minecraft:overworld", 5005, "creative"},
    };
}

}  // namespace demoproxy
