// The browser fallback: the headless mode's web server (src/web) on a thread
// of its own, for when the window cannot open: the compiled-in page, its
// commands and its events on 127.0.0.1 at a port the system picks, behind a
// fresh token, with the same Host and credential checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "afk/app/app.hpp"
#include "afk/result.hpp"

namespace tarn::shell {

class PageServer {
  public:
    // Listening once it returns; `app` outlives it. Error text on failure.
    static afk::Result<std::unique_ptr<PageServer>> start(afk::app::AppState& app);
    // Stops the server and its thread.
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // "http://127.0.0.1:<port>/": where the server answers.
    std::string base() const;
    // The base with a fresh one-time code (`#code=`) that signs one browser
    // tab in; the lasting token never goes into an address.
    std::string address() const;
    // An event to every connected browser, or to one page's; any thread.
    void push(const std::string& event, const std::string& data);
    void push_to(const std::string& page, const std::string& event, const std::string& data);
    // Browsers listening to the events; any thread.
    std::size_t listeners() const;

  private:
    struct Impl;
    explicit PageServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::shell
