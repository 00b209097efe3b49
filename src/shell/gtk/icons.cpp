#include "icons.hpp"

#include <string>

extern "C" void tarn_icons_register_resource(void);

namespace tarn::shell {

GdkPixbuf* brand_icon(int size) {
    // Registered by hand: a self-registering resource in a static library is
    // dropped by the linker, since nothing refers to it.
    static const bool registered = (tarn_icons_register_resource(), true);
    (void)registered;
    std::string path = "/net/tarnhold/afkclient/icons/" + std::to_string(size) + ".png";
    return gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
}

}  // namespace tarn::shell
