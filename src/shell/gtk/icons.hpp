// The brand's icons, compiled into each program as a GResource.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tarn::shell {

// The brand's icon at one of its sizes (32, 128, 256); owned by the caller.
GdkPixbuf* brand_icon(int size);

}  // namespace tarn::shell
