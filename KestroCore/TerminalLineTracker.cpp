#include "KestroCore/TerminalLineTracker.h"

#include <algorithm>

namespace kestro {

void TerminalLineTracker::clear() {
    lines_.clear();
    shaded_.clear();
    afterEnd_.clear();
    endKeyNowhere_.reset();
}

TerminalLineTracker::Line TerminalLineTracker::openLine(int terminal) const {
    for (const Line& line : lines_) {
        if (!line->ended && line->terminal == terminal) {
            return line;
        }
    }
    return nullptr;
}

TerminalLineTracker::Line TerminalLineTracker::lineFor(const AXResolver::Focus& focus,
                                                       bool watched) {
    if (Line line = openLine(focus.terminalProcess)) {
        return line;
    }
    auto line = std::make_shared<TerminalLine>();
    line->terminal = focus.terminalProcess;
    supersedeLinesBefore(*line);
    if (watched) {
        line->watch = resolver_.watchEcho(focus);
        if (!line->watch) {
            line->doubt(TerminalLineDoubt::unwatched);
        }
    }
    lines_.push_back(line);
    return line;
}

TerminalLineDoubt TerminalLineTracker::blindDoubt(const AXResolver::Focus& focus) {
    if (focus.relayed) {
        return TerminalLineDoubt::relayed;
    }
    return focus.unwatched ? TerminalLineDoubt::unwatched : TerminalLineDoubt::typedBlind;
}

TerminalLineTracker::Line TerminalLineTracker::blindLine(const AXResolver::Focus& focus) {
    if (focus.terminalProcess <= 0) {
        return nullptr;
    }
    Line line = lineFor(focus, false);
    line->doubt(blindDoubt(focus));
    line->shown = line->shown || !focus.echoOff;
    return line;
}

void TerminalLineTracker::paste(const AXResolver::Focus& focus) {
    // Pasted while echo is off, it shows nothing; where the focus cannot be told at all there is
    // no terminal to tie it to.
    if (focus.terminalProcess <= 0 || focus.echoOff) {
        return;
    }
    Line line = lineFor(focus, focus.echoingTerminal);
    line->shown = true;
    if (!focus.echoingTerminal) {
        line->doubt(blindDoubt(focus));
    }
}

void TerminalLineTracker::end(TerminalLine& line) {
    line.ended = true;
    if (line.watch) {
        line.watch->markEnd();
    }
    supersedeLinesBefore(line);
}

void TerminalLineTracker::handOver(TerminalLine& line, const AXResolver::Focus& focus) {
    if (!line.watch) {
        return;
    }
    // The reading made sure the terminal took the key only when it read the terminal.
    if (!focus.unwatched && !focus.relayed && focus.terminalProcess > 0 &&
        focus.terminalProcess == line.terminal) {
        line.watch->markHandOver();
    } else {
        line.doubt(TerminalLineDoubt::handOverUnsure);
    }
}

void TerminalLineTracker::watchAfterEnd(const AXResolver::Focus& focus) {
    if (focus.terminalProcess <= 0) {
        // A Return into a field known not to be a terminal's starts nothing.
        if (focus.unknown) {
            endKeyNowhere_ = clock_.monotonicSeconds();
        }
        return;
    }
    // Replaced, not kept beside: only the latest end key's program can be starting. Null where
    // it cannot be watched.
    afterEnd_[focus.terminalProcess] = resolver_.watchEcho(focus);
}

bool TerminalLineTracker::mayHaveShown(int terminal, std::optional<double> from, double to) const {
    // An end key that may have gone to it started a program whose echo was not watched.
    if (endKeyNowhere_ && (!from || *from - *endKeyNowhere_ < TerminalLineJudge::readFor)) {
        return true;
    }
    const auto it = afterEnd_.find(terminal);
    if (it == afterEnd_.end()) {
        return false; // no program was started there since the recording began
    }
    if (!it->second || !from) {
        return true;
    }
    const std::optional<bool> quiet = it->second->quietThroughout(*from, to);
    return !quiet || !*quiet;
}

// The lines ended before it in the same terminal (which took their end keys before the later
// keys) have nothing more to wait for.
void TerminalLineTracker::supersedeLinesBefore(const TerminalLine& later) {
    for (const Line& earlier : lines_) {
        if (earlier.get() != &later && earlier->ended && earlier->terminal == later.terminal &&
            !earlier->supersededAt) {
            earlier->supersededAt = clock_.monotonicSeconds();
        }
    }
}

std::vector<TerminalLineTracker::Verdict> TerminalLineTracker::settle(bool final) {
    std::vector<Verdict> verdicts;
    const double now = clock_.monotonicSeconds();
    std::erase_if(lines_, [&](const Line& line) {
        TerminalLines fate = TerminalLines::withheld;
        if (!line->withheld) {
            std::optional<platform::TerminalEchoSeen> seen;
            if (line->watch) {
                seen = line->watch->seen();
            }
            fate = TerminalLineJudge::judge(line->doubts, seen ? &*seen : nullptr, now,
                                            line->supersededAt, final);
        }
        if (fate == TerminalLines::undecided) {
            return false;
        }
        if (fate == TerminalLines::withheld) {
            if (!line->withheld || !line->runEvents.empty()) {
                verdicts.push_back({line, false});
            }
            if (line->shown) {
                // What it showed stays on the screen, for as long as Kestro cannot tell.
                shaded_.insert(line->terminal);
            }
            line->withheld = true;
            line->watch.reset(); // nothing more to learn from it
        }
        // A line withheld before its end goes on: its end key, and the runs still typed into
        // it, are part of it.
        const bool settled = line->ended || final || fate == TerminalLines::readWhileEchoing;
        if (settled && fate == TerminalLines::readWhileEchoing) {
            verdicts.push_back({line, true});
        }
        return settled;
    });
    return verdicts;
}

std::vector<TerminalLineTracker::Line> TerminalLineTracker::undecidedShown() const {
    std::vector<Line> lines;
    for (const Line& line : lines_) {
        if (line->shown && !line->withheld) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace kestro
