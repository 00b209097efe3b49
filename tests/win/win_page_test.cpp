// The WebView2 window's parts that need no runtime: the page's messages and
// their replies, the files served to the page, which addresses it may load,
// and the window's geometry.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_bridge.hpp"
#include "window_layout.hpp"

namespace {

using namespace tarn::shell;
using nlohmann::json;
using tarn::find_ui_asset;
using tarn::UiAsset;

// A bridge whose commands are recorded and answered by the test.
struct BridgeFixture : ::testing::Test {
    std::vector<json> posted;
    std::vector<std::pair<std::string, json>> calls;
    std::vector<afk::app::Reply> pending;
    std::vector<WindowCall> ops;
    PageBridge bridge{[this](const std::string& text) { posted.push_back(json::parse(text)); },
                      [this](const std::string& name, const json& args, afk::app::Reply reply) {
                          calls.emplace_back(name, args);
                          pending.push_back(std::move(reply));
                      },
                      [this](const WindowCall& call) { ops.push_back(call); }};

    void send(std::string text) { bridge.on_message(text); }
};

TEST_F(BridgeFixture, CommandsGetTheirRepliesByIdEvenOutOfOrder) {
    std::string text =
        R"({"id":7,"cmd":"account_add","args":{"username":"a","password":"hunter2"}})";
    bridge.on_message(text);
    EXPECT_TRUE(text.empty());  // the message carried a password: wiped
    send(R"({"id":8,"cmd":"settings_get"})");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "account_add");
    EXPECT_EQ(calls[0].second["username"], "a");
    EXPECT_EQ(calls[1].second, json::object());  // no args: an empty object
    EXPECT_TRUE(posted.empty());                 // nothing until the commands answer

    pending[1](afk::fail("olmadı"));
    pending[0](nlohmann::ordered_json{{"id", "x"}});
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], json::parse(R"({"id":8,"reply":{"err":"olmadı"}})"));
    EXPECT_EQ(posted[1], json::parse(R"({"id":7,"reply":{"ok":{"id":"x"}}})"));
}

TEST_F(BridgeFixture, OnlyTheWindowOperations) {
    send(R"({"id":1,"cmd":"window.close"})");
    send(R"({"id":2,"cmd":"window.minimize"})");
    send(R"({"id":3,"cmd":"window.start_drag"})");
    send(R"({"id":4,"cmd":"window.toggle_maximize"})");
    send(R"({"id":5,"cmd":"window.set_zoom","args":{"factor":1.25}})");
    send(R"({"id":6,"cmd":"window.set_fullscreen"})");
    send(R"({"id":7,"cmd":"window.close_all"})");
    const std::vector<WindowOp> expected{WindowOp::close, WindowOp::minimize, WindowOp::start_drag,
                                         WindowOp::toggle_maximize, WindowOp::set_zoom};
    ASSERT_EQ(ops.size(), expected.size());
    for (std::size_t i = 0; i < ops.size(); ++i)
        EXPECT_EQ(ops[i].op, expected[i]);
    EXPECT_EQ(ops[4].zoom, 1.25);
    EXPECT_TRUE(calls.empty());  // never reach the command table
    ASSERT_EQ(posted.size(), 7u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(posted[i], (json{{"id", i + 1}, {"reply", {{"ok", nullptr}}}}));
    EXPECT_EQ(posted[5]["reply"]["err"], "bilinmeyen komut: window.set_fullscreen");
    EXPECT_EQ(posted[6]["reply"]["err"], "bilinmeyen komut: window.close_all");
}

TEST_F(BridgeFixture, ZoomTakesAFiniteNumberAlone) {
    // A factor past the limits is the window's to clamp; anything but a number is refused.
    send(R"({"id":1,"cmd":"window.set_zoom","args":{"factor":40}})");
    for (const char* args : {R"({})", R"({"factor":"2"})", R"({"factor":null})",
                             R"({"factor":[1]})", R"({"factor":true})"})
        send(std::string(R"({"id":2,"cmd":"window.set_zoom","args":)") + args + "}");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].zoom, 40);
    ASSERT_EQ(posted.size(), 6u);
    for (std::size_t i = 1; i < posted.size(); ++i)
        EXPECT_EQ(posted[i],
                  json::parse(R"({"id":2,"reply":{"err":"geçersiz yakınlaştırma oranı"}})"))
            << i;
}

TEST_F(BridgeFixture, BadMessagesAreRefusedWithAnErrorWhenTheyHaveAnId) {
    std::string nested =
        R"({"id":3,"cmd":"x","args":{"a":)" + std::string(200, '[') + std::string(200, ']') + "}}";
    std::string huge = R"({"id":4,"cmd":"account_add","args":{"note":")" +
                       std::string(kMaxPageMessage, 'x') + R"("}})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":1,"cmd":)", "geçersiz mesaj: "},
        {R"({"id":2,"cmd":5})", "geçersiz mesaj"},
        {nested, "geçersiz mesaj: "},
        {huge, "geçersiz mesaj: çok büyük"},
        {R"({"id":5,"args":{}})", "geçersiz mesaj"},
        {R"({"id":6,"cmd":"settings_get","args":[1]})", "geçersiz mesaj"},
    };
    for (const auto& [text, error] : cases)
        send(text);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(posted.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[i]["id"], i + 1);
        const std::string err = posted[i]["reply"]["err"];
        EXPECT_EQ(err.rfind(cases[i].second, 0), 0u) << err;
    }
}

TEST_F(BridgeFixture, MessagesWithoutAnIdAreDropped) {
    for (const char* text :
         {"", "[]", "\"id\"", R"({"cmd":"settings_get"})", R"({"id":-1,"cmd":"settings_get"})",
          R"({"id":"1","cmd":"x"})", R"({"id":1.5,"cmd":"x"})"})
        send(text);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(posted.empty());
}

TEST(LeadingMessageId, ReadsOnlyAPlainLeadingId) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {R"({"id":12,"cmd":"x"})", 12},
        {R"( { "id" : 0 })", 0},
        {R"({"id":123456789012345678,"cmd":"x"})", 123456789012345678ull},
        {R"({"id":1234567890123456789,"cmd":"x"})", std::nullopt},  // too long to be ours
        {R"({"cmd":"x","id":1})", std::nullopt},
        {R"({"id":-1})", std::nullopt},
        {R"({"id":1x})", std::nullopt},
        {R"({"id":)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, id] : cases)
        EXPECT_EQ(leading_message_id(text), id) << text;
}

TEST(EventMessage, CarriesTheNameAndPayload) {
    EXPECT_EQ(json::parse(event_message("status", {{"id", "a"}, {"online", true}})),
              json::parse(R"({"event":"status","payload":{"id":"a","online":true}})"));
}

TEST(PagePolicy, OnlyThePagesOwnOriginIsLoaded) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://tarn.localhost/index.html", true},
        {"https://tarn.localhost/", true},
        {"https://tarn.localhost", false},
        {"http://tarn.localhost/index.html", false},
        {"https://tarn.localhost.evil.test/index.html", false},
        {"https://tarn.localhost@evil.test/", false},
        {"https://mc-heads.net/avatar/x", false},
        {"about:blank", false},
        {"file:///C:/Windows/win.ini", false},
    };
    for (const auto& [uri, allowed] : cases)
        EXPECT_EQ(is_page_uri(uri), allowed) << uri;
    // The script that gives the page its handler checks the same origin.
    const std::string origin(kPageOrigin.substr(0, kPageOrigin.size() - 1));
    EXPECT_NE(std::string(kBridgeScript).find("!== '" + origin + "'"), std::string::npos);
}

// A fixture page of two files.
const unsigned char kHtml[] = "<!doctype html>";
const unsigned char kJs[] = "export {}";
const UiAsset kAssets[] = {{"index.html", "text/html", {kHtml, sizeof kHtml - 1}, {}},
                           {"assets/app-1.js", "text/javascript", {kJs, sizeof kJs - 1}, {}}};
const UiAsset* fake_lookup(std::string_view path) {
    for (const auto& a : kAssets)
        if (a.path == path) return &a;
    return nullptr;
}

TEST(PageResources, ServesEmbeddedFilesWithTheirTypeAndThePolicy) {
    auto root = resolve_page_resource("https://tarn.localhost/", fake_lookup);
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body.size(), sizeof kHtml - 1);
    EXPECT_NE(root.headers.find("Content-Type: text/html; charset=utf-8\n"), std::string::npos);
    EXPECT_NE(root.headers.find("Content-Security-Policy: default-src 'self'; script-src 'self';"),
              std::string::npos);

    auto js = resolve_page_resource("https://tarn.localhost/assets/app-1.js", fake_lookup);
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.body.data(), kJs);
    EXPECT_NE(js.headers.find("Content-Type: text/javascript\n"), std::string::npos);

    // The program's own page is there to serve.
    EXPECT_EQ(resolve_page_resource(kPageUrl, find_ui_asset).status, 200);
}

TEST(PageResources, AnythingButAPlainPathIsNotFound) {
    for (const char* uri : {
             "https://tarn.localhost/missing.js",
             "https://tarn.localhost/../index.html",
             "https://tarn.localhost/assets/../index.html",
             "https://tarn.localhost/index.html?x=1",
             "https://tarn.localhost/index.html#top",
             "https://tarn.localhost/%2e%2e/index.html",
             "https://tarn.localhost/assets%2fapp-1.js",
             "https://tarn.localhost/assets\\app-1.js",
             "https://tarn.localhost//index.html",
             "https://evil.test/index.html",
             "https://tarn.localhost.evil.test/index.html",
         }) {
        auto r = resolve_page_resource(uri, fake_lookup);
        EXPECT_EQ(r.status, 404) << uri;
        EXPECT_TRUE(r.body.empty()) << uri;
    }
}

TEST(WindowLayout, CentredAtTheMonitorsScaleAndNeverLargerThanTheWorkArea) {
    struct Case {
        RECT work;
        UINT dpi;
        RECT expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, 96, {340, 130, 1580, 910}},
        {{0, 0, 2560, 1400}, 144, {350, 115, 2210, 1285}},   // 1860 × 1170
        {{-1920, 0, 0, 1080}, 96, {-1580, 150, -340, 930}},  // a monitor left of the primary
        {{0, 0, 1280, 720}, 144, {0, 0, 1280, 720}},         // too small: the whole area
    };
    for (const auto& c : cases) {
        RECT r = centred_window_rect(c.work, c.dpi);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(WindowLayout, MinimumScalesAndMaximisedFillsTheWorkArea) {
    MINMAXINFO info{};
    // A second monitor right of the primary, taskbar at its bottom.
    fill_min_max(info, RECT{1920, 0, 3840, 1080}, RECT{1920, 0, 3840, 1040}, 144);
    EXPECT_EQ(info.ptMinTrackSize.x, 1620);
    EXPECT_EQ(info.ptMinTrackSize.y, 1020);
    EXPECT_EQ(info.ptMaxPosition.x, 0);  // relative to the monitor
    EXPECT_EQ(info.ptMaxPosition.y, 0);
    EXPECT_EQ(info.ptMaxSize.x, 1920);
    EXPECT_EQ(info.ptMaxSize.y, 1040);
    fill_min_max(info, RECT{0, 0, 1920, 1080}, RECT{0, 40, 1920, 1080}, 96);
    EXPECT_EQ(info.ptMinTrackSize.x, 1080);
    EXPECT_EQ(info.ptMinTrackSize.y, 680);
    EXPECT_EQ(info.ptMaxPosition.y, 40);  // taskbar at the top
}

TEST(WindowLayout, EdgesResizeUnlessMaximised) {
    const RECT w{100, 100, 1340, 880};
    const std::vector<std::pair<POINT, LRESULT>> cases = {
        {{100, 100}, HTTOPLEFT},      {{1339, 100}, HTTOPRIGHT}, {{100, 879}, HTBOTTOMLEFT},
        {{1339, 879}, HTBOTTOMRIGHT}, {{102, 500}, HTLEFT},      {{1336, 500}, HTRIGHT},
        {{700, 104}, HTTOP},          {{700, 876}, HTBOTTOM},    {{105, 105}, HTCLIENT},
        {{700, 500}, HTCLIENT},
    };
    for (const auto& [p, hit] : cases)
        EXPECT_EQ(frame_hit_test(w, p, 5, false), hit);
    EXPECT_EQ(frame_hit_test(w, {100, 100}, 5, true), HTCLIENT);

    const RECT inset = page_bounds(RECT{0, 0, 1240, 780}, 5, false);
    EXPECT_EQ(inset.left, 5);
    EXPECT_EQ(inset.bottom, 775);
    const RECT full = page_bounds(RECT{0, 0, 1240, 780}, 5, true);
    EXPECT_EQ(full.right, 1240);
    const RECT tiny = page_bounds(RECT{0, 0, 4, 4}, 5, false);
    EXPECT_GE(tiny.right, tiny.left);
}

}  // namespace
