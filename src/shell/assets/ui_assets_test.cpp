#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "gunzip.hpp"
#include "tarn/ui_assets.hpp"

namespace {

std::string text_of(const tarn::UiAsset& asset) {
    return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

TEST(UiAssets, RootIsTheEntryDocument) {
    const tarn::UiAsset* index = tarn::find_ui_asset("index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime, "text/html");
    EXPECT_NE(text_of(*index).find("<title>Tarn AFK Client</title>"), std::string::npos);
    EXPECT_EQ(tarn::find_ui_asset(""), index);
    EXPECT_EQ(tarn::find_ui_asset("/"), index);
    EXPECT_EQ(tarn::find_ui_asset("/index.html?x=1#y"), index);
}

TEST(UiAssets, EntryDocumentReferencesEmbeddedFilesOnly) {
    const std::string html = text_of(*tarn::find_ui_asset("index.html"));
    // The script and, in the stylesheet inlined into the page, its fonts.
    const std::regex ref(R"re((?:(?:src|href)="|url\()\./([^")]+)[")])re");
    int refs = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it) {
        const std::string path = (*it)[1];
        const tarn::UiAsset* asset = tarn::find_ui_asset(path);
        ASSERT_NE(asset, nullptr) << path;
        if (path.ends_with(".js")) {
            EXPECT_EQ(asset->mime, "text/javascript");
        }
        if (path.ends_with(".css")) {
            EXPECT_EQ(asset->mime, "text/css");
        }
        ++refs;
    }
    EXPECT_GE(refs, 2);
}

TEST(UiAssets, EveryFileHasItsType) {
    for (const tarn::UiAsset& asset : tarn::ui_assets()) {
        EXPECT_FALSE(asset.bytes.empty()) << asset.path;
        EXPECT_NE(asset.mime, "application/octet-stream") << asset.path;
        if (asset.path.ends_with(".woff2")) {
            EXPECT_EQ(asset.mime, "font/woff2");
        }
        if (asset.path.ends_with(".svg")) {
            EXPECT_EQ(asset.mime, "image/svg+xml");
        }
        EXPECT_EQ(tarn::find_ui_asset(asset.path), &asset);
    }
}

// The web server sends these in place of the files: each must be its file.
TEST(UiAssets, GzipFormsAreTheirFiles) {
    int packed = 0;
    for (const tarn::UiAsset& asset : tarn::ui_assets()) {
        if (asset.gzip.empty()) continue;
        EXPECT_LT(asset.gzip.size(), asset.bytes.size()) << asset.path;
        EXPECT_TRUE(tarn::test::gunzip({reinterpret_cast<const char*>(asset.gzip.data()),
                                        asset.gzip.size()}) == text_of(asset))
            << asset.path;
        ++packed;
    }
    EXPECT_FALSE(tarn::find_ui_asset("index.html")->gzip.empty());
    EXPECT_GE(packed, 2);  // the page and its script at least
}

TEST(UiAssets, UnknownPathsAreNotFound) {
    EXPECT_EQ(tarn::find_ui_asset("missing.js"), nullptr);
    EXPECT_EQ(tarn::find_ui_asset("../index.html"), nullptr);
    EXPECT_EQ(tarn::find_ui_asset("assets"), nullptr);
}

}  // namespace
