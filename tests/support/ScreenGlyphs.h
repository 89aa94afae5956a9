#pragma once

#include "KestroBase/Image.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

// The glyphs one line of text drew on the screen, cut out of two pictures of the same area taken
// before and after it was drawn, to be looked for in other pictures of the screen (key frames).
// Pictures are lossless and the screen's own pixels, so a glyph still shown matches its cut
// exactly wherever its line has scrolled to; a black area never matches one.
class ScreenGlyphs {
public:
    struct Area {
        int x = 0, y = 0, width = 0, height = 0; // screen coordinates
    };
    // `before` and `after` picture `area`. The changed pixels must lie in one band no taller than
    // a line of text and make `count` glyphs (any number for 0): runs of changed columns, a run
    // as wide as several cells of the monospace line split at its cell pitch; else `error` tells
    // what was seen.
    static std::optional<ScreenGlyphs> cut(const Image& before, const Image& after, Area area,
                                           std::size_t count, std::string* error = nullptr);

    std::size_t size() const { return glyphs_.size(); }
    const Area& area() const { return area_; }
    // The glyphs `picture` shows at their own columns, at any height within the area; the
    // picture's top-left pixel is at (originX, originY) on the screen.
    std::size_t foundIn(const Image& picture, int originX = 0, int originY = 0) const;
    // Whether any pixel of the area in `picture` is other than black.
    bool areaShowsAnything(const Image& picture, int originX = 0, int originY = 0) const;

private:
    struct Glyph {
        int x = 0; // the screen column of its left edge
        Image pixels;
        std::size_t inkCount = 0; // the pixels the glyph changed
    };
    bool shownAt(const Glyph& g, const Image& picture, int px, int py) const;

    Area area_;
    std::vector<Glyph> glyphs_;
};

} // namespace kestro::testing
