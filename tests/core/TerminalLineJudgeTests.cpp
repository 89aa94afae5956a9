// A terminal line's fate, judged from what a watch of its terminal's devices saw.

#include "KestroCore/TerminalLineJudge.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using kestro::TerminalLines;
using kestro::platform::TerminalEchoSeen;
using kestro::platform::TerminalWait;
namespace judge = kestro::TerminalLineJudge;

namespace {

// A line read at once as far as can be seen: ended at 10 s, with a reader asleep in a read of the
// device just before, handed over at once, read every 2 ms until 11 s, when it is judged.
TerminalEchoSeen readAtOnce() {
    TerminalEchoSeen seen;
    seen.readerAsleepBeforeEnd = true;
    seen.firstReading = 9.5;
    seen.lastReading = 11.0;
    seen.gaps = {{9.5, 9.502}};
    seen.endMark = 10.0;
    seen.handOver = 10.0;
    return seen;
}

// A stretch of readings that saw a line waiting from `firstSeen` to `lastSeen`, the last reading
// without one at `since`; a reader ready to run at every reading when `reader`.
TerminalWait waited(double since, double firstSeen, double lastSeen, bool reader,
                    bool over = true) {
    return TerminalWait{.since = since,
                        .firstSeen = firstSeen,
                        .lastSeen = lastSeen,
                        .lastSeenWithoutReader =
                            reader ? std::nullopt : std::optional<double>(lastSeen),
                        .lineSeen = true,
                        .over = over};
}

} // namespace

TEST(TerminalLineJudge, ALineKeepsItsTextOnlyWhenItsProgramReadItAtOnceWithEchoOn) {
    using S = TerminalEchoSeen;
    struct Case {
        const char* what;
        std::function<void(S&)> seen;
        double now = 11.0;
        std::optional<double> supersededAt;
        bool recordingEnds = false;
        TerminalLines expected;
    } cases[] = {
        // Windows after the hand-over.
        {"read at once, another line begun since", [](S&) {}, 11.0, 10.5, false,
         TerminalLines::readWhileEchoing},
        {"read at once, the recording ends",
         [](S&) {},
         11.0,
         {},
         true,
         TerminalLines::readWhileEchoing},
        {"read at once, still open to a late arrival",
         [](S&) {},
         11.0,
         {},
         false,
         TerminalLines::undecided},
        {"read at once, and no late arrival for long enough",
         [](S&) {},
         10.0 + judge::readFor,
         {},
         false,
         TerminalLines::readWhileEchoing},
        {"handed over too recently to tell", [](S&) {}, 10.0 + judge::handOverSettle - 0.001, 10.05,
         false, TerminalLines::undecided},
        {"handed over too recently, the recording ends",
         [](S&) {},
         10.0 + judge::handOverSettle - 0.001,
         {},
         true,
         TerminalLines::withheld},
        {"never handed over", [](S& s) { s.handOver.reset(); }, 11.0, 10.5, false,
         TerminalLines::undecided},
        {"never handed over, the recording ends",
         [](S& s) { s.handOver.reset(); },
         11.0,
         {},
         true,
         TerminalLines::withheld},
        {"the watch stopped reading", [](S& s) { s.abandoned = true; }, 11.0, 10.5, false,
         TerminalLines::withheld},
        // Echo.
        {"echo off before the end",
         [](S& s) {
             s.firstSilence = 9.9;
             s.silenceAfterEnd = false;
         },
         11.0, 10.5, false, TerminalLines::withheld},
        {"echo off after the end, its reader asleep before: the next program's doing",
         [](S& s) {
             s.firstSilence = 10.01;
             s.silenceAfterEnd = true;
         },
         11.0, 10.5, false, TerminalLines::readWhileEchoing},
        // Evidence that the reader took it with echo on.
        {"no reader seen asleep, echo off after the end: a program racing to read it unseen",
         [](S& s) {
             s.readerAsleepBeforeEnd = false;
             s.firstSilence = 10.01;
             s.silenceAfterEnd = true;
         },
         11.0, 10.5, false, TerminalLines::withheld},
        {"no reader seen asleep, echo off after the end: withheld at once",
         [](S& s) {
             s.readerAsleepBeforeEnd = false;
             s.firstSilence = 10.01;
             s.silenceAfterEnd = true;
         },
         11.0,
         {},
         false,
         TerminalLines::withheld},
        {"no reader seen asleep, nothing seen of the line: whoever read it cannot be told",
         [](S& s) { s.readerAsleepBeforeEnd = false; }, 11.0, 10.5, false, TerminalLines::withheld},
        {"no reader seen asleep, and no late arrival for long enough: still no evidence",
         [](S& s) { s.readerAsleepBeforeEnd = false; },
         10.0 + judge::readFor,
         {},
         false,
         TerminalLines::withheld},
        {"no reader seen asleep, not yet long enough to tell",
         [](S& s) { s.readerAsleepBeforeEnd = false; },
         11.0,
         {},
         false,
         TerminalLines::undecided},
        // A program busy as it came may turn echo off, read it and turn echo on again between
        // two readings.
        {"seen leaving the device while it echoed, no reader asleep before",
         [](S& s) {
             s.readerAsleepBeforeEnd = false;
             s.waits = {waited(10.0, 10.002, 10.006, true)};
         },
         11.0, 10.5, false, TerminalLines::withheld},
        // Gaps between readings.
        {"a gap longer than the watch may leave",
         [](S& s) {
             s.gaps.push_back({10.1, 10.1 + judge::maxGap + 0.001});
         },
         11.0, 10.5, false, TerminalLines::withheld},
        {"a gap within what the watch may leave",
         [](S& s) {
             s.gaps.push_back({10.1, 10.1 + judge::maxGap - 0.001});
         },
         11.0, 10.5, false, TerminalLines::readWhileEchoing},
        {"a long gap once another line had begun",
         [](S& s) {
             s.gaps.push_back({10.6, 10.8});
         },
         11.0, 10.5, false, TerminalLines::readWhileEchoing},
        // Lines waiting.
        {"waiting with no reader able to run",
         [](S& s) { s.waits = {waited(10.1, 10.101, 10.1 + judge::waitWithoutReader, false)}; },
         11.0, 10.5, false, TerminalLines::withheld},
        {"seen once with no reader able to run: the reader may have just read it",
         [](S& s) { s.waits = {waited(10.1, 10.103, 10.103, false)}; }, 11.0, 10.5, false,
         TerminalLines::readWhileEchoing},
        {"waiting briefly with a reader able to run",
         [](S& s) { s.waits = {waited(10.1, 10.101, 10.1 + judge::waitAllowance - 0.001, true)}; },
         11.0, 10.5, false, TerminalLines::readWhileEchoing},
        {"waiting with a reader able to run, past the allowance",
         [](S& s) { s.waits = {waited(10.1, 10.101, 10.1 + judge::waitAllowance, true)}; }, 11.0,
         10.5, false, TerminalLines::withheld},
        {"seen once, long after the last reading that found nothing waiting",
         [](S& s) { s.waits = {waited(10.1, 10.14, 10.14, true)}; }, 11.0, 10.5, false,
         TerminalLines::withheld},
        {"still waiting, not yet for long, when the recording ends",
         [](S& s) { s.waits = {waited(10.998, 10.999, 11.0, true, false)}; },
         11.0,
         {},
         true,
         TerminalLines::withheld},
        {"a late arrival, before another line began",
         [](S& s) { s.waits = {waited(10.3, 10.302, 10.4, true)}; }, 11.0, 10.5, false,
         TerminalLines::withheld},
        {"waiting from when another line began: that line",
         [](S& s) { s.waits = {waited(10.5, 10.502, 10.9, false)}; }, 11.0, 10.5, false,
         TerminalLines::readWhileEchoing},
        {"a device that cannot be read after the end",
         [](S& s) {
             TerminalWait w = waited(10.1, 10.101, 10.103, false);
             w.lineSeen = false;
             w.unreadable = true;
             s.waits = {w};
             s.firstSilence = 10.102;
             s.silenceAfterEnd = true;
         },
         11.0, 10.5, false, TerminalLines::withheld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalEchoSeen seen = readAtOnce();
        c.seen(seen);
        EXPECT_EQ(judge::judge(seen, c.now, c.supersededAt, c.recordingEnds), c.expected);
    }
}

TEST(TerminalLineJudge, AnyDoubtOrNoWatchKeepsNoText) {
    const TerminalEchoSeen seen = readAtOnce();
    EXPECT_EQ(judge::judge(0, &seen, 11.0, 10.5, false), TerminalLines::readWhileEchoing);
    EXPECT_EQ(judge::judge(0, nullptr, 11.0, 10.5, false), TerminalLines::withheld);
    for (const kestro::TerminalLineDoubt d :
         {kestro::TerminalLineDoubt::typedBlind, kestro::TerminalLineDoubt::echoUnsure,
          kestro::TerminalLineDoubt::handOverUnsure, kestro::TerminalLineDoubt::unwatched,
          kestro::TerminalLineDoubt::relayed}) {
        EXPECT_EQ(judge::judge(static_cast<unsigned>(d), &seen, 11.0, 10.5, false),
                  TerminalLines::withheld);
    }
}

TEST(TerminalLineJudge, ProgramsThatRelayKeysToATerminalElsewhere) {
    struct Case {
        std::vector<std::string> programs;
        bool echoes;
        bool relays;
    } cases[] = {
        {{}, false, false},
        {{"bash"}, false, false},       // a shell's line editor
        {{"vim.basic"}, false, false},  // a variant of an editor
        {{"python3.11"}, false, false}, // an interpreter's line editor, or getpass
        {{"sudo"}, false, false},       // a password prompt
        {{"pinentry-curses"}, false, false},
        {{"tmux: client"}, false, true}, // a multiplexer's client
        {{"tmux"}, true, true},
        {{"ssh"}, false, true},    // a remote shell
        {{"ssh"}, true, true},     // even without a terminal of its own (-T)
        {{"docker"}, false, true}, // a container's shell
        {{"kubectl"}, false, true},
        {{"bash", "mosh-client"}, false, true}, // a tab of it
        {{"someclient"}, false, true},          // not known to draw what is typed at it
        {{"someclient"}, true, false},          // its keys echoed where they were typed
        {{""}, false, true},                    // the program in front cannot be told
        {{""}, true, false},
    };
    for (const Case& c : cases) {
        std::string names;
        for (const std::string& p : c.programs) {
            names += "'" + p + "' ";
        }
        SCOPED_TRACE(names + (c.echoes ? "echoing" : "not echoing"));
        EXPECT_EQ(judge::relaysKeys(c.programs, c.echoes), c.relays);
    }
}
