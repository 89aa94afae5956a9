#pragma once

#include "KestroCore/AXResolver.h"
#include "KestroCore/TerminalLineJudge.h"
#include "platform/Accessibility.h"
#include "platform/Clock.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kestro {

// A line typed into a terminal, as the runs that typed it. It is the terminal program's to read,
// and keeps its text only when that program read it while the terminal still echoed: a program
// may turn echo off first and read a line typed ahead of its prompt as a password, which then
// showed as it was typed, and stays on the screen.
struct TerminalLine {
    std::shared_ptr<platform::TerminalEchoWatch> watch;
    // The process of the terminal the keys went to.
    int terminal = 0;
    // What went into it may show on the terminal's screen: typed or pasted while it echoed, or
    // where whether it echoed could not be told.
    bool shown = false;
    // Its end key was typed: the runs after it begin another line.
    bool ended = false;
    // When another line of its terminal began or ended after it: a line waiting there from then
    // on may be that one, so this one is judged by what was seen before.
    std::optional<double> supersededAt;
    // What was seen of it besides its watch's readings (TerminalLineDoubt bits).
    unsigned doubts = 0;
    // Judged to keep no text; it may still go on, and what goes into it keeps none either.
    bool withheld = false;
    // Events whose typed text is the line's.
    std::vector<std::size_t> runEvents;

    void doubt(TerminalLineDoubt d) { doubts |= static_cast<unsigned>(d); }
};

// The terminal lines of one recording, from their first key until their fate is known, and the
// terminals that showed a line keeping no text. The fate itself is TerminalLineJudge's. Main
// thread only.
class TerminalLineTracker {
public:
    using Line = std::shared_ptr<TerminalLine>;
    struct Verdict {
        Line line;
        bool keepsText = false;
    };

    TerminalLineTracker(const AXResolver& resolver, platform::Clock& clock)
        : resolver_(resolver), clock_(clock) {}

    void clear();
    bool empty() const { return lines_.empty(); }

    // The open, not yet ended, line of the terminal process; null when there is none.
    Line openLine(int terminal) const;
    // The open line of the terminal the focus found, else a new one (`watched`: with a watch of
    // its echo, where it can be had).
    Line lineFor(const AXResolver::Focus& focus, bool watched);
    // Keys that could not be told apart went into the terminal the focus found: the line they
    // are part of keeps no text, and shows unless echo was read off. Null without a terminal.
    Line blindLine(const AXResolver::Focus& focus);
    // Text pasted into the terminal the focus found (a paste chord, a middle press, its menu):
    // part of that terminal's line, judged as a typed one.
    void paste(const AXResolver::Focus& focus);
    // Its end key was typed.
    void end(TerminalLine& line);
    // After the end key, a focus reading that made the terminal handle it: the line has reached
    // its device, unless the reading could not be made there.
    void handOver(TerminalLine& line, const AXResolver::Focus& focus);
    // An end key went to the terminal the focus found: the program it starts may turn echo on
    // and off again before the keys typed after it are read. Its echo is watched from now on.
    void watchAfterEnd(const AXResolver::Focus& focus);
    // Whether keys that reached the terminal between `from` and `to` (seconds on the monotonic
    // clock; `from` unknown: not known when) and were read with echo off may have shown all the
    // same: echo was on meanwhile, or it cannot be told since an end key was typed there.
    bool mayHaveShown(int terminal, std::optional<double> from, double to) const;

    // Judges the lines whose fate can be told (`final`: every line, the undecided keeping
    // nothing), and lets go of those settled. A line that keeps no text and showed leaves its
    // terminal shaded.
    std::vector<Verdict> settle(bool final);

    // The lines undecided that may show: a picture placed now waits for them.
    std::vector<Line> undecidedShown() const;
    // Terminals a line that keeps no text was shown on: black in every picture placed since.
    const std::set<int>& shaded() const { return shaded_; }

private:
    // A line waiting on the terminal from now on may be the later one.
    void supersedeLinesBefore(const TerminalLine& later);
    static TerminalLineDoubt blindDoubt(const AXResolver::Focus& focus);

    const AXResolver& resolver_;
    platform::Clock& clock_;
    // Lines whose fate is not settled yet, oldest first.
    std::vector<Line> lines_;
    std::set<int> shaded_;
    // The echo of each terminal an end key went to, watched since its latest one.
    std::map<int, std::shared_ptr<platform::TerminalEchoWatch>> afterEnd_;
};

} // namespace kestro
