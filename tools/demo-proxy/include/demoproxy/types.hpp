// What the proxy's server and its wire library share: the backends behind
// the proxy and the client's answer to the relay's hello.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demoproxy {

// A backend server behind the proxy and the world a player sees there.
struct Backend {
    std::string name;
    std::string dimension = "minecraft:overworld";
    std::int64_t seed = 0;
    // The target id accounts use for this server when it differs from the
    // name (the brand maps target "creative" to server "creative-1").
    std::string target_id;
};

// lobby, survival, skyblock, oneblock, creative-1; each its own world.
std::vector<Backend> default_backends();

// The client's answer to "idlerelay:hello".
struct HelloReply {
    bool successful = false;
    int version = -1;
    std::vector<std::uint8_t> client_nonce;
    std::string client_version;
    std::string brand_id;
    std::string target_id;
};

}  // namespace demoproxy
