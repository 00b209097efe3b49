#include "window_layout.hpp"

#include <algorithm>

namespace tarn::shell {

int scale_for_dpi(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi ? dpi : 96), 96);
}

RECT centred_window_rect(const RECT& work_area, UINT dpi) {
    const int area_w = work_area.right - work_area.left;
    const int area_h = work_area.bottom - work_area.top;
    const int w = std::min(scale_for_dpi(kWindowWidth, dpi), area_w);
    const int h = std::min(scale_for_dpi(kWindowHeight, dpi), area_h);
    const int left = work_area.left + (area_w - w) / 2;
    const int top = work_area.top + (area_h - h) / 2;
    return RECT{left, top, left + w, top + h};
}

void fill_min_max(MINMAXINFO& info, const RECT& monitor, const RECT& work_area, UINT dpi) {
    info.ptMinTrackSize.x = scale_for_dpi(kMinWidth, dpi);
    info.ptMinTrackSize.y = scale_for_dpi(kMinHeight, dpi);
    info.ptMaxPosition.x = work_area.left - monitor.left;
    info.ptMaxPosition.y = work_area.top - monitor.top;
    info.ptMaxSize.x = work_area.right - work_area.left;
    info.ptMaxSize.y = work_area.bottom - work_area.top;
}

LRESULT frame_hit_test(const RECT& window, POINT point, int border, bool maximized) {
    if (maximized || border <= 0) return HTCLIENT;
    const bool left = point.x < window.left + border;
    const bool right = point.x >= window.right - border;
    const bool top = point.y < window.top + border;
    const bool bottom = point.y >= window.bottom - border;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCLIENT;
}

RECT page_bounds(const RECT& client, int border, bool maximized) {
    if (maximized) return client;
    RECT r{client.left + border, client.top + border, client.right - border,
           client.bottom - border};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

}  // namespace tarn::shell
