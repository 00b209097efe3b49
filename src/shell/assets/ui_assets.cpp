#include "tarn/ui_assets.hpp"

namespace tarn {

namespace detail {
// Defined in the source generated from the page's build output.
extern const UiAsset kUiAssets[];
extern const std::size_t kUiAssetCount;
}  // namespace detail

std::span<const UiAsset> ui_assets() {
    return {detail::kUiAssets, detail::kUiAssetCount};
}

const UiAsset* find_ui_asset(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
        path = path.substr(0, cut);
    }
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (path.empty()) {
        path = "index.html";
    }
    // A handful of files: a linear scan is all it takes.
    for (const UiAsset& asset : ui_assets()) {
        if (asset.path == path) {
            return &asset;
        }
    }
    return nullptr;
}

}  // namespace tarn
