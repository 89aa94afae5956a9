#include "tests/support/RecordingChecks.h"

#include "KestroCore/RecordingStore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestro::testing {

std::size_t leakedCharacters(const Recording& r, const std::string& secret) {
    std::size_t at = 0;
    for (const ActionEvent& e : r.events) {
        for (char c : e.typedText.value_or("")) {
            if (at < secret.size() && c == secret[at]) {
                ++at;
            }
        }
    }
    return at;
}

std::string typedText(const Recording& r) {
    std::string typed;
    for (const ActionEvent& e : r.events) {
        if (e.typedText) {
            typed += "[" + *e.typedText + "]";
        }
    }
    return typed;
}

Pictured pictured(const Recording& r, const ScreenGlyphs& line) {
    Pictured seen;
    const RecordingStore store;
    for (const FrameRef& f : r.frames) {
        const std::optional<Image> image =
            ImageCodec::readPNG(store.frameURL(r.id, f.relativePath));
        EXPECT_TRUE(image) << f.relativePath;
        if (!image) {
            continue;
        }
        Point origin{0, 0};
        for (const DisplayInfo& d : r.displays) {
            origin = d.id == f.displayID ? d.frame.origin : origin;
        }
        const int ox = static_cast<int>(origin.x), oy = static_cast<int>(origin.y);
        const std::size_t found = line.foundIn(*image, ox, oy);
        ++seen.frames;
        seen.showing += found > 0;
        seen.mostGlyphs = std::max(seen.mostGlyphs, found);
        seen.blankArea += !line.areaShowsAnything(*image, ox, oy);
    }
    return seen;
}

} // namespace kestro::testing
