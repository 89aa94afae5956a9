#include "KestroCore/TerminalLineJudge.h"

#include <algorithm>
#include <string_view>

namespace kestro::TerminalLineJudge {

TerminalLines judge(const platform::TerminalEchoSeen& seen, double now,
                    std::optional<double> supersededAt, bool recordingEnds) {
    const TerminalLines unknown =
        recordingEnds ? TerminalLines::withheld : TerminalLines::undecided;
    // Nothing read since the watch stopped vouches for the line.
    if (seen.abandoned) {
        return TerminalLines::withheld;
    }
    if (seen.firstSilence && !seen.silenceAfterEnd) {
        return TerminalLines::withheld;
    }
    const auto ours = [&](double from) { return !supersededAt || from < *supersededAt; };
    // Evidence that its reader took it with echo on: a reader asleep in a read of the device all
    // along takes the line the moment it arrives. A line seen leaving the device while it echoed
    // is none: a program that was busy as it came may have turned echo off, read it and turned
    // echo on again between two readings.
    const bool evidence = seen.readerAsleepBeforeEnd;
    // Echo going off after the end withholds it unless the evidence came first: a program that
    // turns echo off the moment the line is complete reads it as a password.
    if (seen.firstSilence && !evidence) {
        return TerminalLines::withheld;
    }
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
        return evidence ? TerminalLines::readWhileEchoing : TerminalLines::withheld;
    }
    return TerminalLines::undecided;
}

TerminalLines judge(unsigned doubts, const platform::TerminalEchoSeen* seen, double now,
                    std::optional<double> supersededAt, bool recordingEnds) {
    if (doubts != 0 || !seen) {
        return TerminalLines::withheld;
    }
    return judge(*seen, now, supersededAt, recordingEnds);
}

namespace {

// Clients of a terminal elsewhere: a multiplexer's server, a remote host, a container.
constexpr std::string_view relayPrograms[] = {
    "tmux",   "tmux: client", "ssh",        "mosh",        "mosh-client", "autossh",    "sshpass",
    "telnet", "rlogin",       "rsh",        "docker",      "podman",      "nerdctl",    "kubectl",
    "oc",     "lxc",          "lxc-attach", "lxc-console", "incus",       "machinectl", "virsh",
    "nc",     "ncat",         "netcat",     "socat",       "minicom",     "picocom",    "cu",
    "screen", "byobu",        "et"};

// Programs that take the keys themselves and draw only what is typed at them: shells with a line
// editor, interpreters, editors, pagers and password prompts.
constexpr std::string_view localPrograms[] = {
    "bash",  "sh",       "dash",    "zsh",   "fish",    "ksh",     "mksh",   "tcsh",    "csh",
    "rbash", "nu",       "elvish",  "xonsh", "python",  "ipython", "node",   "irb",     "ruby",
    "perl",  "lua",      "ghci",    "gdb",   "sqlite3", "psql",    "mysql",  "mariadb", "vi",
    "vim",   "nvim",     "view",    "nano",  "pico",    "emacs",   "micro",  "joe",     "mcedit",
    "less",  "more",     "most",    "man",   "pager",   "top",     "htop",   "btop",    "mc",
    "watch", "fzf",      "info",    "sudo",  "su",      "doas",    "passwd", "login",   "pkexec",
    "gpg",   "pinentry", "ssh-add", "kinit"};

// A name as a process gives it, without a version ("python3.11") or a variant ("vim.basic").
std::string_view baseName(std::string_view name) {
    const auto dot = name.find('.');
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') {
        name.remove_suffix(1);
    }
    const auto dash = name.find('-');
    if (name.substr(0, dash) == "pinentry") {
        return "pinentry";
    }
    return name;
}

bool listed(std::string_view name, const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

} // namespace

bool relaysKeys(const std::vector<std::string>& frontPrograms, bool echoes) {
    return std::any_of(frontPrograms.begin(), frontPrograms.end(), [&](const std::string& p) {
        if (listed(std::string_view(p), relayPrograms) || listed(baseName(p), relayPrograms)) {
            return true;
        }
        return !echoes && !listed(baseName(p), localPrograms);
    });
}

} // namespace kestro::TerminalLineJudge
