#include "tests/support/linux/Screenshot.h"

#include "KestroBase/Image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <filesystem>

namespace kestro::testing {

Image grabScreen(Display* display, int x, int y, int width, int height) {
    XImage* shot =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned int>(width),
                  static_cast<unsigned int>(height), AllPlanes, ZPixmap);
    if (!shot) {
        return {};
    }
    Image image(width, height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(shot, col, row);
            std::uint8_t* px = image.pixel(col, row);
            px[0] = static_cast<std::uint8_t>(p >> 16);
            px[1] = static_cast<std::uint8_t>(p >> 8);
            px[2] = static_cast<std::uint8_t>(p);
            px[3] = 255;
        }
    }
    XDestroyImage(shot);
    return image;
}

void saveScreenshot(Display* display, const std::string& name) {
    const Image image =
        grabScreen(display, 0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0));
    if (image.rgba.empty()) {
        return;
    }
    std::filesystem::create_directories("screenshots");
    ImageCodec::writePNG(image, std::filesystem::path("screenshots") / (name + ".png"));
}

} // namespace kestro::testing
