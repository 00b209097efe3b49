#include "tray.hpp"

#include "win_text.hpp"

namespace tarn::shell {

Tray::Tray(HWND owner, HICON icon, HICON large_icon, std::string tooltip,
           std::vector<TrayMenuItem> menu)
    : owner_(owner),
      icon_(icon),
      large_icon_(large_icon),
      tooltip_(std::move(tooltip)),
      menu_(std::move(menu)) {}

Tray::~Tray() {
    if (!added_) return;
    NOTIFYICONDATAW data = base();
    Shell_NotifyIconW(NIM_DELETE, &data);
}

NOTIFYICONDATAW Tray::base() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = 1;
    return data;
}

bool Tray::add() {
    NOTIFYICONDATAW data = base();
    // After Explorer restarted the old icon is gone; if it is not, adding
    // would fail.
    if (added_) Shell_NotifyIconW(NIM_DELETE, &data);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon_;
    copy_field(data.szTip, std::size(data.szTip), tooltip_);
    added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return added_;
}

void Tray::set_tooltip(const std::string& text) {
    tooltip_ = text;
    if (!added_) return;
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_TIP;
    copy_field(data.szTip, std::size(data.szTip), tooltip_);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::balloon(const std::string& title, const std::string& body) {
    if (!added_) return;
    NOTIFYICONDATAW data = base();
    data.uFlags = NIF_INFO;
    // NIIF_LARGE_ICON takes the SM_CXICON × SM_CYICON icon (NOTIFYICONDATAW).
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    data.hBalloonIcon = large_icon_;
    copy_field(data.szInfoTitle, std::size(data.szInfoTitle), title);
    copy_field(data.szInfo, std::size(data.szInfo), body.empty() ? " " : body);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Tray::show_menu() {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (const auto& item : menu_) {
        if (item.command == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            std::wstring label = widen(item.label);
            AppendMenuW(menu, MF_STRING, item.command, label.c_str());
        }
    }
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(owner_);
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr);
    PostMessageW(owner_, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

}  // namespace tarn::shell
