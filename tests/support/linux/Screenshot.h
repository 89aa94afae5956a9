#pragma once

#include "KestroBase/Image.h"
#include "tests/support/ScreenGlyphs.h"

#include <functional>
#include <optional>
#include <string>

// Xlib's display, named without its header: Xlib's macros must come after gtest's.
typedef struct _XDisplay Display;

namespace kestro::testing {

// Saves the whole screen as screenshots/<name>.png under the working folder (the build folder
// when run by ctest), for a look at what the test saw. Nothing is saved when the screen cannot
// be read.
void saveScreenshot(Display* display, const std::string& name);

// What the screen shows now in the rectangle (screen coordinates), in RGBA; an empty image when
// it cannot be read.
Image grabScreen(Display* display, int x, int y, int width, int height);

// The area once it has finished drawing: the same in two pictures a moment apart, within
// `seconds`; `pause` lets the caller's main loop run between them.
std::optional<Image> stillPicture(Display* display, const ScreenGlyphs::Area& area,
                                  const std::function<void(double seconds)>& pause,
                                  double seconds = 10);

} // namespace kestro::testing
