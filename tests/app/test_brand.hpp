// The brand the application's tests start with.
#pragma once

#include <string>

#include "afk/app/brand.hpp"

namespace afk::app::test {

// Its server is a closed local port: connections fail fast and the accounts
// keep retrying, with little spacing between them.
inline Brand closed_port_brand() {
    Brand b;
    b.id = "test";
    b.app_name = "Test";
    b.host = "127.0.0.1";
    b.port = 1;
    b.max_accounts = 3;
    b.connect_spacing_ms = 10;
    b.bridge_pubkey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    b.links = {"https://example.net/discord"};
    b.targets = {BrandTarget{"lobby", std::string("lobby"), {}}};
    return b;
}

}  // namespace afk::app::test
