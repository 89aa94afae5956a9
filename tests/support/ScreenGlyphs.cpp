#include "tests/support/ScreenGlyphs.h"

#include <algorithm>
#include <cstdlib>

namespace kestro::testing {

namespace {

// Channel differences up to this are the same colour (none are expected: pixels are copied).
constexpr int sameColour = 24;

bool differ(const std::uint8_t* a, const std::uint8_t* b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > sameColour) {
            return true;
        }
    }
    return false;
}

// A line of text is no taller than this.
constexpr int tallestLine = 48;

} // namespace

std::optional<ScreenGlyphs> ScreenGlyphs::cut(const Image& before, const Image& after, Area area,
                                              std::size_t count, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ScreenGlyphs> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (before.width != area.width || before.height != area.height || after.width != area.width ||
        after.height != area.height) {
        return fail("the pictures are not of the area");
    }
    int top = area.height, bottom = -1;
    std::vector<bool> changedColumn(static_cast<std::size_t>(area.width), false);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            if (differ(before.pixel(x, y), after.pixel(x, y))) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                changedColumn[static_cast<std::size_t>(x)] = true;
            }
        }
    }
    if (bottom < 0) {
        return fail("nothing changed");
    }
    if (bottom - top + 1 > tallestLine) {
        return fail("the change spans " + std::to_string(bottom - top + 1) + " rows");
    }
    // Runs of changed columns; neighbours whose glyphs touch (a 7 after a 0) share one, split
    // where the column of the cell pitch after its start holds the least ink.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < area.width;) {
        if (!changedColumn[static_cast<std::size_t>(x)]) {
            ++x;
            continue;
        }
        int end = x;
        while (end < area.width && changedColumn[static_cast<std::size_t>(end)]) {
            ++end;
        }
        runs.emplace_back(x, end);
        x = end;
    }
    if (runs.size() >= 2) {
        std::vector<int> steps;
        for (std::size_t i = 1; i < runs.size(); ++i) {
            steps.push_back(runs[i].first - runs[i - 1].first);
        }
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        const int pitch = steps[steps.size() / 2];
        const auto ink = [&](int x) {
            int n = 0;
            for (int y = top; y <= bottom; ++y) {
                n += differ(before.pixel(x, y), after.pixel(x, y));
            }
            return n;
        };
        std::vector<std::pair<int, int>> split;
        for (auto [from, to] : runs) {
            while (pitch > 2 && to - from > pitch + pitch / 2) {
                int at = from + pitch;
                for (int x = from + pitch - 2; x <= from + pitch + 2; ++x) {
                    at = ink(x) < ink(at) ? x : at;
                }
                split.emplace_back(from, at);
                from = at;
            }
            split.emplace_back(from, to);
        }
        runs = std::move(split);
    }
    ScreenGlyphs out;
    out.area_ = area;
    for (const auto& [x, end] : runs) {
        Glyph g;
        g.x = area.x + x;
        g.pixels = Image(end - x, bottom - top + 1);
        for (int gy = 0; gy < g.pixels.height; ++gy) {
            for (int gx = 0; gx < g.pixels.width; ++gx) {
                const std::uint8_t* p = after.pixel(x + gx, top + gy);
                std::copy(p, p + 4, g.pixels.pixel(gx, gy));
                g.inkCount += differ(before.pixel(x + gx, top + gy), p);
            }
        }
        out.glyphs_.push_back(std::move(g));
    }
    if (count != 0 && out.glyphs_.size() != count) {
        // Appended piece by piece: `" " + std::to_string(...)` inlined at -O3 trips a false
        // -Wrestrict in GCC 12's std::string.
        std::string seen;
        for (const Glyph& g : out.glyphs_) {
            seen.append(" ").append(std::to_string(g.x));
            seen.append("+").append(std::to_string(g.pixels.width));
        }
        return fail("the change falls into " + std::to_string(out.glyphs_.size()) +
                    " runs of columns, not " + std::to_string(count) + ":" + seen + " (rows " +
                    std::to_string(area.y + top) + " to " + std::to_string(area.y + bottom) + ")");
    }
    return out;
}

// Nearly every pixel the same: a tenth of the glyph's ink may differ (none is expected to).
bool ScreenGlyphs::shownAt(const Glyph& g, const Image& picture, int px, int py) const {
    const std::size_t allowed = g.inkCount / 10;
    std::size_t differing = 0;
    for (int gy = 0; gy < g.pixels.height; ++gy) {
        for (int gx = 0; gx < g.pixels.width; ++gx) {
            if (differ(g.pixels.pixel(gx, gy), picture.pixel(px + gx, py + gy)) &&
                ++differing > allowed) {
                return false;
            }
        }
    }
    return true;
}

std::size_t ScreenGlyphs::foundIn(const Image& picture, int originX, int originY) const {
    std::size_t found = 0;
    for (const Glyph& g : glyphs_) {
        const int px = g.x - originX;
        if (g.inkCount == 0 || px < 0 || px + g.pixels.width > picture.width) {
            continue;
        }
        const int first = std::max(area_.y - originY, 0);
        const int last =
            std::min(area_.y + area_.height - originY, picture.height) - g.pixels.height;
        for (int py = first; py <= last; ++py) {
            if (shownAt(g, picture, px, py)) {
                ++found;
                break;
            }
        }
    }
    return found;
}

bool ScreenGlyphs::areaShowsAnything(const Image& picture, int originX, int originY) const {
    const int left = std::max(area_.x - originX, 0);
    const int right = std::min(area_.x + area_.width - originX, picture.width);
    const int top = std::max(area_.y - originY, 0);
    const int bottom = std::min(area_.y + area_.height - originY, picture.height);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            if (p[0] + p[1] + p[2] != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace kestro::testing
