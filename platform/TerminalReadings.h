#pragma once

#include "platform/Accessibility.h"

#include <optional>
#include <utility>
#include <vector>

namespace kestro::platform {

// What one reading of a terminal's devices found.
struct TerminalReading {
    double at = 0; // seconds on the platform's monotonic clock
    // Echo off on a device, or a device that could not be read.
    bool silent = false;
    bool unreadable = false;
    bool lineWaiting = false;
    // While a line waits: a process of the job in front is ready to run (the reader it woke).
    bool readerMayRun = false;
    // On every device, a process of the job in front sleeps in a read of it.
    bool readerAsleep = false;
    // Every device readable, with echo off and no line waiting.
    bool quiet = false;
};

// Folds a watch's readings, in order, into what it saw. Not thread-safe: its watch guards it.
class TerminalReadings {
public:
    // The watch began at `start`: a line waiting at the first reading may have come just after.
    explicit TerminalReadings(double start) : lastClear_(start) {}

    void note(const TerminalReading& reading);
    // Nothing was read between these two times; kept only when longer than any gap before.
    void noteGap(double from, double to);
    // The last reading marks the line's end (once).
    void markEnd();
    void markHandOver(double at);
    void abandon() { seen_.abandoned = true; }

    bool ended() const { return ended_; }
    const TerminalEchoSeen& seen() const { return seen_; }
    // As TerminalEchoWatch::quietThroughout, from the readings noted so far.
    std::optional<bool> quietThroughout(double from, double to) const;

private:
    TerminalEchoSeen seen_;
    bool ended_ = false;
    double lastClear_; // the last reading that found every device readable and nothing waiting
    double longestGap_ = 0;
    // Each reading whose quiet differs from the one before, oldest first.
    std::vector<std::pair<double, bool>> quietChanges_;
    // Whether every reading so far, and every one before the last, found a reader asleep: the
    // reading that marks the end may come after the line was read, and after its program is done
    // and the next one waits.
    bool allAsleep_ = true;
    bool allAsleepBeforeLast_ = false;
};

} // namespace kestro::platform
