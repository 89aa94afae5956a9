#pragma once

#include "platform/Accessibility.h"

#include <optional>
#include <string>
#include <vector>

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

// What the recorder saw of a line besides its watch's readings. Each is enough for the line to keep
// no text: what the program made of it cannot be told.
enum class TerminalLineDoubt : unsigned {
    // Keys went into it while whether the terminal echoed could not be told, or while it did not.
    typedBlind = 1u << 0,
    // Echo went off while it was typed, or a key's reading may have been overtaken by later input.
    echoUnsure = 1u << 1,
    // Whether its end reached the device cannot be told.
    handOverUnsure = 1u << 2,
    // Its terminal's devices cannot be watched: they are elsewhere (a terminal drawn by a page
    // whose shell runs on another machine) or cannot be read.
    unwatched = 1u << 3,
    // The program in front of the device relays the keys to a terminal elsewhere.
    relayed = 1u << 4,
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
// A line keeps its text only on evidence that its reader took it with echo on: a reader seen
// asleep in a read of the device from the line's first key to its end.
TerminalLines judge(const platform::TerminalEchoSeen& seen, double now,
                    std::optional<double> supersededAt, bool recordingEnds);
// The same, for a line with doubts (a mask of TerminalLineDoubt) and a watch whose readings are
// `seen`, when it has one.
TerminalLines judge(unsigned doubts, const platform::TerminalEchoSeen* seen, double now,
                    std::optional<double> supersededAt, bool recordingEnds);

// Whether the programs in front of a terminal's devices (their executable names, empty where not
// known) may take its keys to a terminal elsewhere, where a line typed ahead shows and may be
// read unseen: a multiplexer's client, a remote or container shell. A program known to relay does
// whatever the echo; one not known to draw only what is typed at it (a shell's line editor, an
// editor, a pager, a password prompt) does while the terminal does not echo, as relays set their
// terminal raw.
bool relaysKeys(const std::vector<std::string>& frontPrograms, bool echoes);

} // namespace TerminalLineJudge

} // namespace kestro
