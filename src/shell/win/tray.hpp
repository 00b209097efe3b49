// The notification-area icon (Shell_NotifyIconW): the brand's icon, a
// tooltip, balloons for notifications and the right-click menu. Lives on the
// thread of its owner window, which forwards the icon's callback message and
// "TaskbarCreated" (Explorer restarted: the icon is added again).
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace tarn::shell {

// The message the icon sends to its owner window.
inline constexpr UINT kTrayMessage = WM_APP + 1;

struct TrayMenuItem {
    UINT command;  // 0: a separator
    std::string label;
};

class Tray {
  public:
    // `icon` at the small icon size, `large_icon` at the icon size (balloons).
    Tray(HWND owner, HICON icon, HICON large_icon, std::string tooltip,
         std::vector<TrayMenuItem> menu);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Adds the icon (again, after TaskbarCreated). False when the shell refused.
    bool add();
    // The menu's items from now on.
    void set_menu(std::vector<TrayMenuItem> menu) { menu_ = std::move(menu); }
    void set_tooltip(const std::string& text);
    // A balloon; returns at once.
    void balloon(const std::string& title, const std::string& body);
    // Opens the menu at the cursor; the chosen item arrives at the owner as
    // WM_COMMAND with its command.
    void show_menu();

  private:
    NOTIFYICONDATAW base() const;

    HWND owner_;
    HICON icon_;
    HICON large_icon_;
    std::string tooltip_;
    std::vector<TrayMenuItem> menu_;
    bool added_ = false;
};

}  // namespace tarn::shell
