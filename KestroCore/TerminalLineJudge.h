#pragma once

#include "platform/Accessibility.h"

#include <optional>

namespace kestro {

// What a line typed into a terminal that echoed is to its program. A line is the program's to read
// once it has ended, and a program may read one typed ahead of its prompt only after turning echo
// off (a password read from what showed as it was typed).
enum class TerminalLines {
    // Not known yet.
    undecided,
    // Read at once, as soon as it reached the device, and echo stayed on until its end.
    readWhileEchoing,
    // Echo went off, or could not be read, before its end; a line waited to be read (a prompt may
    // turn echo off and on again around its read too quickly to be seen); or the watch could not
    // follow it closely enough: it may have been read unseen.
    withheld,
};

// Judges a terminal line from what a watch of the terminal's devices saw. All times are seconds on
// the platform's monotonic clock.
namespace TerminalLineJudge {

// A line seen waiting, by two readings, for this long with nothing of the job in front ready to
// run to read it was not read at once.
inline constexpr double waitWithoutReader = 0.002;
// Longer than a reader the line woke takes to be run on a loaded machine.
inline constexpr double waitAllowance = 0.025;
// Readings further apart than this may have missed a silence, or a line waiting, between them.
inline constexpr double maxGap = 0.050;
// The terminal application may write the line to the device later than it took the end key.
inline constexpr double handOverSettle = 0.200;
// No terminal holds a line back that long: read at once for good.
inline constexpr double readFor = 2.0;

// `supersededAt`: when another line of its terminal began or ended; a line seen waiting from then
// on may be that one. `recordingEnds`: nothing more will be seen, what is not known keeps nothing.
TerminalLines judge(const platform::TerminalEchoSeen& seen, double now,
                    std::optional<double> supersededAt, bool recordingEnds);

} // namespace TerminalLineJudge

} // namespace kestro
