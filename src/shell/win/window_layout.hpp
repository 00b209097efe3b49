// The main window's geometry in physical pixels: its size and the minimum
// scaled by the monitor's DPI, centred in the work area, and the borders of
// the frameless window that still resize it.
#pragma once

#include <windows.h>

namespace tarn::shell {

inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 780;
inline constexpr int kMinWidth = 1080;
inline constexpr int kMinHeight = 680;
// Width of the resize border around the page (logical pixels).
inline constexpr int kResizeBorder = 5;

int scale_for_dpi(int logical, UINT dpi);

// 1240 × 780 at this DPI, shrunk to fit the work area, centred in it.
RECT centred_window_rect(const RECT& work_area, UINT dpi);

// The window's limits: the minimum size, and maximised it fills the work area
// (a frameless window would otherwise cover the taskbar).
void fill_min_max(MINMAXINFO& info, const RECT& monitor, const RECT& work_area, UINT dpi);

// What a point (screen coordinates) of the window is: a resize edge or corner
// inside the border, else the client. Maximised windows have no edges.
LRESULT frame_hit_test(const RECT& window, POINT point, int border, bool maximized);

// The page's area in the client: inset by the border unless maximised.
RECT page_bounds(const RECT& client, int border, bool maximized);

}  // namespace tarn::shell
