#pragma once

#include "KestroCore/Recording.h"
#include "tests/support/ScreenGlyphs.h"

#include <cstddef>
#include <string>

namespace kestro::testing {

// How much of the secret the recording's typed text holds: its letters found in order.
std::size_t leakedCharacters(const Recording& r, const std::string& secret);

// Every typed run of the recording, each in brackets.
std::string typedText(const Recording& r);

// The recording's kept frames that show glyphs of `line`, and the most glyphs one shows.
struct Pictured {
    std::size_t frames = 0, showing = 0, mostGlyphs = 0;
    std::size_t blankArea = 0; // frames whose area of the glyphs is all black
};
Pictured pictured(const Recording& r, const ScreenGlyphs& line);

} // namespace kestro::testing
