#include "afk/app/desktop.hpp"

#include <utility>

#include "afk/app/updater.hpp"

namespace afk::app {

Result<std::unique_ptr<AppState>> start_desktop(Shell& shell, AppOptions options,
                                                const AddDesktopParts& add_parts) {
    // The application: brand, data directory, settings, accounts, bridge, runtime,
    // state, the stored accounts handed over.
    auto started = start_app(shell, std::move(options));
    if (!started) return fail(started.error());
    std::unique_ptr<AppState> app = std::move(*started);

    // Then the shell's parts.
    if (auto error = add_parts(*app)) return fail(std::move(*error));

    // Last, the update commands and the update loop.
    start_updater(*app, default_updater_config(app->brand));
    return app;
}

}  // namespace afk::app
