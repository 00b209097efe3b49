#pragma once

// The interface page, built by Vite and compiled into the program: every file
// of the build output with its MIME type, and the larger text files also in
// gzip form for the web server.

#include <cstddef>
#include <span>
#include <string_view>

namespace tarn {

struct UiAsset {
    std::string_view path;  // relative to the page root, e.g. "assets/index-Ab12.js"
    std::string_view mime;  // e.g. "text/javascript"
    std::span<const unsigned char> bytes;
    std::span<const unsigned char> gzip;  // the same compressed; empty when not worth it
};

// The asset at a request path. Leading slashes, a query and a fragment are
// ignored; the root ("" or "/") is "index.html". Null when there is none.
const UiAsset* find_ui_asset(std::string_view path);

// Every embedded asset, in no particular order.
std::span<const UiAsset> ui_assets();

}  // namespace tarn
