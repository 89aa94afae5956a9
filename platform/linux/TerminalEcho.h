#pragma once

#include "platform/Accessibility.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestro::platform::linux_x11 {

// The pseudo-terminals whose master side the process holds (a terminal emulator holds one per
// tab), as their /dev/pts numbers, in descriptor order. Nothing when its descriptors cannot be
// read (another user's process, gone) or a pseudo-terminal of it lies on a devpts other than
// ours (a sandbox's: its number would name another device here).
std::optional<std::vector<int>> masteredTerminals(int processID);

// How descendants are found: from the kernel's list of each thread's children where it keeps
// them (else as `everyParent`), or from the parent of every process on the machine.
enum class DescendantSearch { childLists, everyParent };

// The same for the process and all its descendants: an editor keeps its terminal panes'
// pseudo-terminals in a helper process. Nothing when one of them cannot be read, or when there
// are more than `maxProcesses` of them (those beyond would go unread). A reading goes through
// /proc once.
inline constexpr std::size_t maxTreeProcesses = 256;
std::optional<std::vector<int>>
treeTerminals(int processID, std::size_t maxProcesses = maxTreeProcesses,
              DescendantSearch search = DescendantSearch::childLists);

// The file name of the process's executable, else (another user's process) its command name;
// nothing when it is gone.
std::optional<std::string> executableName(int processID);

// For each pseudo-terminal of the process and its descendants, as treeTerminals lists them: the
// executable name of the leader of the job in front on it, as a process of the tree whose
// controlling terminal it is tells; empty where that cannot be told. Nothing when treeTerminals
// gives nothing.
std::optional<std::vector<std::string>>
frontPrograms(int processID, std::size_t maxProcesses = maxTreeProcesses,
              DescendantSearch search = DescendantSearch::childLists);

// How a process is seen asleep in a read of a device: by the system call it sleeps in and its
// descriptor, where it may be traced (else as below), or by its wait channel alone, and only
// when it holds nothing else a read could sleep on there.
enum class ReadEvidence { systemCall, waitChannel };

// Whether a process of the job in front on /dev/pts/<index> sleeps in a read of it: a line that
// reaches the device is read at once. Read every sample of a watch, so the job's processes are
// kept between readings: listed again when the job in front changes, and every `relistSeconds`
// for a process the job started since. Not thread-safe.
class ForegroundReader {
public:
    static constexpr double relistSeconds = 0.1;
    // A job of more processes is read by its first ones.
    static constexpr std::size_t maxMembers = 64;

    explicit ForegroundReader(int index, ReadEvidence evidence = ReadEvidence::systemCall);
    // `now` on a steady clock, in seconds.
    bool asleep(double now);

private:
    void list();

    dev_t device_;
    long ttyNumber_;
    ReadEvidence evidence_;
    int teller_ = 0; // a process whose controlling terminal the device is
    long group_ = 0; // the job in front when listed
    std::vector<int> members_;
    std::optional<double> listedAt_;
};

// Whether every one of these pseudo-terminals echoes what is typed into it (termios ECHO, set
// by whatever job reads it: a password prompt clears it), and holds no line its job has not read
// yet (it may turn echo off once it does). One that cannot be read does not.
bool allEcho(const std::vector<int>& terminals);

// What keys typed into an element of process `processID` (0 or below: not known) come to;
// `terminalRole` when the element says it is a terminal, or its role could not be read.
TerminalEcho terminalEchoOf(int processID, bool terminalRole);

// Watches the echo flag of pseudo-terminals, and whether a line waits on them, on a thread of
// its own, every `sampleInterval` while a watch is held: a program that turns echo off and on
// again between two readings (a password prompt reading a line typed ahead of it) is seen unless
// both happen within one interval. Each watch reports what its readings saw (times on
// CLOCK_MONOTONIC, as platform::SystemClock reads it); what that makes of a line is for its
// reader to judge. The watcher's end stops the readings of the watches it gave. The thread starts
// with the first watch and sleeps while none is held.
class EchoWatcher {
public:
    static constexpr std::chrono::milliseconds sampleInterval{2};

    EchoWatcher() = default;
    ~EchoWatcher();
    EchoWatcher(const EchoWatcher&) = delete;
    EchoWatcher& operator=(const EchoWatcher&) = delete;

    // Watches these terminals, as their /dev/pts numbers, until the watch is let go.
    std::shared_ptr<TerminalEchoWatch> watch(std::vector<int> terminals);

private:
    class Watch;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<Watch>> watches_; // under mutex_
    bool stopping_ = false;                     // under mutex_
    std::thread thread_;
};

} // namespace kestro::platform::linux_x11
