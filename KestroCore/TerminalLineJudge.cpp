#include "KestroCore/TerminalLineJudge.h"

#include <algorithm>

namespace kestro::TerminalLineJudge {

TerminalLines judge(const platform::TerminalEchoSeen& seen, double now,
                    std::optional<double> supersededAt, bool recordingEnds) {
    const TerminalLines unknown =
        recordingEnds ? TerminalLines::withheld : TerminalLines::undecided;
    // Nothing read since the watch stopped vouches for the line.
    if (seen.abandoned) {
        return TerminalLines::withheld;
    }
    // Echo going off after the end is the next program's doing.
    if (seen.firstSilence && !seen.silenceAfterEnd) {
        return TerminalLines::withheld;
    }
    const auto ours = [&](double from) { return !supersededAt || from < *supersededAt; };
    if (std::any_of(seen.gaps.begin(), seen.gaps.end(), [&](const platform::TerminalReadingGap& g) {
            return ours(g.from) && g.to - g.from > maxGap;
        })) {
        return TerminalLines::withheld;
    }
    bool waiting = false;
    for (const platform::TerminalWait& w : seen.waits) {
        // A device that cannot be read may hold the line.
        if (!ours(w.since) || (!w.lineSeen && !w.unreadable)) {
            continue;
        }
        // Counted from the last reading that found none, not from the first that saw it: the line
        // may have come just after that one, and readings may lie further apart than a reader
        // takes to be run. Without a reader it takes two readings: one may see the line just as
        // its reader, done with it, is no longer ready to run.
        const bool noReader = w.lastSeenWithoutReader && *w.lastSeenWithoutReader > w.firstSeen &&
                              *w.lastSeenWithoutReader - w.since >= waitWithoutReader;
        if (noReader || w.lastSeen - w.since >= waitAllowance) {
            return TerminalLines::withheld;
        }
        waiting = waiting || !w.over;
    }
    if (!seen.handOver || waiting || now - *seen.handOver < handOverSettle) {
        return unknown;
    }
    // It had time to reach the device and did not wait there: read at once. Written later still,
    // it would wait, so it stays open until nothing later can be its doing.
    if (supersededAt || recordingEnds || now - *seen.handOver >= readFor) {
        return TerminalLines::readWhileEchoing;
    }
    return TerminalLines::undecided;
}

} // namespace kestro::TerminalLineJudge
