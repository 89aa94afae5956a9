#include "platform/TerminalReadings.h"

namespace kestro::platform {

void TerminalReadings::note(const TerminalReading& r) {
    if (!seen_.firstReading) {
        seen_.firstReading = r.at;
    }
    if (!ended_) {
        allAsleepBeforeLast_ = seen_.lastReading.has_value() && allAsleep_;
        allAsleep_ = allAsleep_ && r.readerAsleep && !r.silent && !r.unreadable && !r.lineWaiting;
    }
    seen_.lastReading = r.at;
    if (quietChanges_.empty() || quietChanges_.back().second != r.quiet) {
        quietChanges_.emplace_back(r.at, r.quiet);
    }
    if ((r.silent || r.unreadable) && !seen_.firstSilence) {
        seen_.firstSilence = r.at;
        seen_.silenceAfterEnd = ended_;
    }
    if (!r.lineWaiting && !r.unreadable) {
        if (!seen_.waits.empty()) {
            seen_.waits.back().over = true;
        }
        lastClear_ = r.at;
        return;
    }
    if (seen_.waits.empty() || seen_.waits.back().over) {
        seen_.waits.push_back({.since = lastClear_, .firstSeen = r.at});
    }
    TerminalWait& wait = seen_.waits.back();
    wait.lastSeen = r.at;
    wait.lineSeen = wait.lineSeen || r.lineWaiting;
    wait.unreadable = wait.unreadable || r.unreadable;
    if (r.unreadable || !r.readerMayRun) {
        wait.lastSeenWithoutReader = r.at;
    }
}

std::optional<bool> TerminalReadings::quietThroughout(double from, double to) const {
    if (seen_.abandoned || quietChanges_.empty() || quietChanges_.front().first > from) {
        return std::nullopt;
    }
    bool quiet = true;
    for (const auto& [at, isQuiet] : quietChanges_) {
        if (at > to) {
            break;
        }
        // The state at `from` is the last change at or before it; every later one counts.
        if (at <= from) {
            quiet = isQuiet;
        } else {
            quiet = quiet && isQuiet;
        }
    }
    return quiet;
}

void TerminalReadings::noteGap(double from, double to) {
    if (to - from > longestGap_) {
        longestGap_ = to - from;
        seen_.gaps.push_back({from, to});
    }
}

void TerminalReadings::markEnd() {
    if (!ended_ && !seen_.abandoned) {
        seen_.endMark = seen_.lastReading;
        seen_.readerAsleepBeforeEnd = allAsleepBeforeLast_;
        ended_ = true;
    }
}

void TerminalReadings::markHandOver(double at) {
    if (ended_ && !seen_.handOver) {
        seen_.handOver = at;
    }
}

} // namespace kestro::platform
