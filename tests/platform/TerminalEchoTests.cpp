// The echo of the pseudo-terminals a terminal application holds, or a helper process of it,
// read as the recorder reads it.

#include "KestroCore/TerminalLineJudge.h"
#include "platform/Clock.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/TerminalEcho.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestro::platform::linux_x11;
using kestro::TerminalLines;
using kestro::platform::TerminalEchoWatch;

namespace {

// One pseudo-terminal of this process: its master as a terminal application holds it, and its
// device as the job in it has it.
struct Pty {
    int master = -1;
    int device = -1;
    int index = -1;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return;
        }
        device = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (device >= 0 && fstat(device, &st) == 0) {
            index = static_cast<int>((major(st.st_rdev) - 136) * 256 + minor(st.st_rdev));
        }
    }
    ~Pty() {
        close(device);
        close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // As a password prompt does, on the job's side.
    void setEcho(bool on) const {
        termios modes{};
        ASSERT_EQ(tcgetattr(device, &modes), 0);
        modes.c_lflag = on ? (modes.c_lflag | ECHO) : (modes.c_lflag & ~tcflag_t(ECHO));
        ASSERT_EQ(tcsetattr(device, TCSANOW, &modes), 0);
    }
};

// What the recorder makes of the watch's line now, were another line of its terminal to begin.
TerminalLines judged(TerminalEchoWatch& watch) {
    const double now = kestro::platform::SystemClock().monotonicSeconds();
    return kestro::TerminalLineJudge::judge(watch.seen(), now, now, false);
}

// The watch itself saw that it could not follow the line closely enough: its readings lay too far
// apart, or a line waited longer than a woken reader is allowed. A machine that loaded keeps no
// text of a line read at once, as it must.
bool tooLoadedToTell(TerminalEchoWatch& watch) {
    namespace judge = kestro::TerminalLineJudge;
    const kestro::platform::TerminalEchoSeen seen = watch.seen();
    for (const auto& gap : seen.gaps) {
        if (gap.to - gap.from > judge::maxGap) {
            return true;
        }
    }
    for (const auto& wait : seen.waits) {
        if (wait.lineSeen && wait.lastSeen - wait.since >= judge::waitAllowance) {
            return true;
        }
    }
    return false;
}

// This thread's own CPU time: what a reading costs, not how long a busy machine kept the thread
// waiting for a core. Costs are the best of several readings.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool holds(const std::vector<int>& terminals, int index) {
    return std::find(terminals.begin(), terminals.end(), index) != terminals.end();
}

} // namespace

TEST(TerminalEcho, EveryPseudoTerminalTheProcessHoldsMustEcho) {
    const auto before = masteredTerminals(getpid());
    ASSERT_TRUE(before);
    Pty first, second;
    ASSERT_GE(first.index, 0);
    ASSERT_GE(second.index, 0);
    const auto held = masteredTerminals(getpid());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), before->size() + 2);
    EXPECT_TRUE(holds(*held, first.index));
    EXPECT_TRUE(holds(*held, second.index));

    struct Case {
        bool firstEchoes, secondEchoes, expected;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        first.setEcho(c.firstEchoes);
        second.setEcho(c.secondEchoes);
        EXPECT_EQ(allEcho({first.index, second.index}), c.expected)
            << c.firstEchoes << " " << c.secondEchoes;
    }
    first.setEcho(true);
    EXPECT_TRUE(allEcho({first.index}));
}

// Echo on says nothing while the program has not read the line typed before: it may turn echo
// off once it has. What the terminal wrote into the device a moment ago counts at once.
TEST(TerminalEcho, ALineTheProgramHasNotReadYetIsNoEcho) {
    Pty pty;
    ASSERT_GE(pty.index, 0);
    ASSERT_TRUE(allEcho({pty.index}));
    ASSERT_EQ(write(pty.master, "ab", 2), 2);
    EXPECT_TRUE(allEcho({pty.index})) << "half a line is not yet anything to read";
    ASSERT_EQ(write(pty.master, "c\r", 2), 2);
    EXPECT_FALSE(allEcho({pty.index}));
    char line[16];
    ASSERT_EQ(read(pty.device, line, sizeof line), 4);
    EXPECT_TRUE(allEcho({pty.index}));
}

// Read on the main thread for every key typed into a terminal: with as many descriptors as a big
// application holds, it stays far below a frame.
TEST(TerminalEcho, AReadingIsCheapWithManyDescriptors) {
    std::vector<int> extra;
    for (int i = 0; i < 500; ++i) {
        extra.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    Pty pty;
    double ms = 1e9;
    for (int i = 0; i < 20; ++i) {
        const double start = threadCpuMs();
        const auto held = masteredTerminals(getpid());
        ASSERT_TRUE(held);
        EXPECT_TRUE(allEcho(*held));
        ms = std::min(ms, threadCpuMs() - start);
    }
    std::printf("[ figure ] echo of a process's terminals, 500 descriptors: %.3f ms\n", ms);
    // Half a frame: four times what a reading costs even with sanitizers, so ten times fails.
    EXPECT_LT(ms, 8);
    for (int fd : extra) {
        close(fd);
    }
}

TEST(TerminalEcho, WhatCannotBeReadIsNoEcho) {
    // A device number no pseudo-terminal has.
    EXPECT_FALSE(allEcho({(1 << 20) - 1}));
    // A process that is not there, or no process.
    EXPECT_FALSE(masteredTerminals(0));
    EXPECT_FALSE(masteredTerminals(1 << 30));
}

namespace {

// Both ways of finding a process's descendants, for every case: where the kernel keeps lists
// of children, and where it does not.
constexpr DescendantSearch searches[] = {DescendantSearch::childLists,
                                         DescendantSearch::everyParent};
const char* name(DescendantSearch search) {
    return search == DescendantSearch::childLists ? "children lists" : "every parent";
}

// What the recorder makes of a reading for an element that is no terminal by its role.
std::string echoOfTree(int processID, DescendantSearch search,
                       std::size_t bound = maxTreeProcesses) {
    const auto terminals = treeTerminals(processID, bound, search);
    if (!terminals) {
        return "silent: unread";
    }
    if (terminals->empty()) {
        return "no terminal";
    }
    return allEcho(*terminals) ? "echoes" : "silent";
}

// Processes of the test standing for an application and its helpers: a root with `children`
// children, each with `grandchildren` children; the last of the deepest holds a pseudo-terminal
// (when `pty`) with the echo given, and may refuse to be read (not dumpable, as sandboxed
// helpers and privileged ones are to us). They wait until the tree is destroyed.
class ProcessTree {
public:
    struct Shape {
        int children = 1;
        int grandchildren = 1;
        bool pty = true;
        bool echo = false;
        bool unreadable = false;
    };

    explicit ProcessTree(const Shape& shape) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(hold_, O_CLOEXEC) != 0) {
            return;
        }
        root_ = fork();
        if (root_ == 0) {
            close(ready_[0]);
            close(hold_[1]);
            for (int c = 0; c < shape.children; ++c) {
                if (fork() != 0) {
                    continue;
                }
                for (int g = 0; g < shape.grandchildren; ++g) {
                    if (fork() != 0) {
                        continue;
                    }
                    const bool last = c == shape.children - 1 && g == shape.grandchildren - 1;
                    if (last) {
                        holdPty(shape);
                    }
                    report(last ? index_ : -1);
                    wait();
                }
                const bool last = c == shape.children - 1 && shape.grandchildren == 0;
                if (last) {
                    holdPty(shape);
                }
                report(last ? index_ : -1);
                wait();
            }
            report(-1);
            wait();
        }
        close(ready_[1]);
        close(hold_[0]);
        ready_[1] = hold_[0] = -1;
        // One line each, once it is set up.
        const int processes = 1 + shape.children * (1 + shape.grandchildren);
        for (int i = 0; i < processes; ++i) {
            int index = -1;
            if (read(ready_[0], &index, sizeof index) != sizeof index) {
                return;
            }
            if (index >= 0) {
                index_ = index;
            }
        }
        ok_ = true;
    }
    ~ProcessTree() {
        close(hold_[1]);
        close(ready_[0]);
        if (root_ > 0) {
            waitpid(root_, nullptr, 0);
        }
    }
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    bool ok() const { return ok_; }
    pid_t root() const { return root_; }
    // The /dev/pts number of the pseudo-terminal held, once set up.
    int index() const { return index_; }

private:
    void holdPty(const Shape& shape) {
        if (!shape.pty) {
            return;
        }
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            _exit(1);
        }
        const int device = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios modes{};
        struct stat st {};
        if (device < 0 || tcgetattr(device, &modes) != 0 || fstat(device, &st) != 0) {
            _exit(1);
        }
        modes.c_lflag = shape.echo ? (modes.c_lflag | ECHO) : (modes.c_lflag & ~tcflag_t(ECHO));
        tcsetattr(device, TCSANOW, &modes);
        close(device);
        index_ = static_cast<int>((major(st.st_rdev) - 136) * 256 + minor(st.st_rdev));
        if (shape.unreadable) {
            prctl(PR_SET_DUMPABLE, 0);
        }
    }
    void report(int index) {
        if (write(ready_[1], &index, sizeof index) != sizeof index) {
            _exit(1);
        }
    }
    // Until the test lets go, then after its own children.
    [[noreturn]] void wait() {
        close(ready_[1]);
        char c = 0;
        while (read(hold_[0], &c, 1) != 0) {
        }
        while (::wait(nullptr) > 0) {
        }
        _exit(0);
    }

    int ready_[2] = {-1, -1};
    int hold_[2] = {-1, -1};
    pid_t root_ = -1;
    int index_ = -1;
    bool ok_ = false;
};

// `run`'s exit code in a child process without the privilege to read other processes (as root,
// it becomes nobody). 255 when it could not start.
template <typename Run> int unprivileged(Run run) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0)) {
            _exit(255);
        }
        // A change of user leaves the process closed to itself and its children.
        prctl(PR_SET_DUMPABLE, 1);
        _exit(run());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return 255;
    }
    return WEXITSTATUS(status);
}

} // namespace

// An editor's terminal pane is held by a helper it started, or one that helper started.
TEST(TerminalEcho, APseudoTerminalOfADescendantCountsForTheApplication) {
    struct Case {
        const char* what;
        ProcessTree::Shape shape;
        std::string expected;
    } cases[] = {
        {"a grandchild at a password prompt", {.echo = false}, "silent"},
        {"a grandchild at a prompt that echoes", {.echo = true}, "echoes"},
        {"a child at a password prompt", {.grandchildren = 0, .echo = false}, "silent"},
        {"helpers without a pseudo-terminal", {.children = 3, .pty = false}, "no terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessTree tree(c.shape);
        ASSERT_TRUE(tree.ok());
        for (DescendantSearch search : searches) {
            SCOPED_TRACE(name(search));
            EXPECT_EQ(echoOfTree(tree.root(), search), c.expected);
            if (c.shape.pty) {
                const auto held = treeTerminals(tree.root(), maxTreeProcesses, search);
                ASSERT_TRUE(held);
                EXPECT_EQ(*held, std::vector<int>{tree.index()});
            }
        }
    }
}

// Fail closed: what a process we cannot read holds, or one past the bound, is not known.
TEST(TerminalEcho, ADescendantThatCannotBeReadOrLiesPastTheBoundIsSilent) {
    {
        const ProcessTree tree({.children = 2, .grandchildren = 1, .echo = true});
        ASSERT_TRUE(tree.ok());
        for (DescendantSearch search : searches) {
            SCOPED_TRACE(name(search));
            // Five processes.
            EXPECT_EQ(echoOfTree(tree.root(), search, 5), "echoes");
            EXPECT_EQ(echoOfTree(tree.root(), search, 4), "silent: unread");
            EXPECT_EQ(echoOfTree(tree.root(), search, 1), "silent: unread");
        }
    }
    // The readings by each search, as the digits of a base-4 number.
    const std::string readings[] = {"no terminal", "echoes", "silent", "silent: unread"};
    struct Case {
        const char* what;
        bool unreadable;
        int expected;
    } cases[] = {{"every helper can be read", false, 1 + 4 * 1},
                 {"one helper cannot be read", true, 3 + 4 * 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int code = unprivileged([&] {
            const ProcessTree tree({.echo = true, .unreadable = c.unreadable});
            if (!tree.ok()) {
                return 254;
            }
            int read = 0;
            for (std::size_t i = 0; i < std::size(searches); ++i) {
                const std::string reading = echoOfTree(tree.root(), searches[i]);
                const auto at = std::find(std::begin(readings), std::end(readings), reading);
                read += static_cast<int>(at - std::begin(readings)) << (2 * i);
            }
            return read;
        });
        EXPECT_EQ(code, c.expected);
    }
}

// An element whose process cannot be told may be at a password prompt, whatever its role says;
// one whose process is known is judged by what that process holds.
TEST(TerminalEcho, AnElementOfNoKnownProcessIsSilent) {
    const ProcessTree echoing({.echo = true});
    const ProcessTree plain({.pty = false});
    ASSERT_TRUE(echoing.ok() && plain.ok());
    using Echo = kestro::platform::TerminalEcho;
    struct Case {
        const char* what;
        int processID;
        bool terminalRole;
        Echo expected;
    } cases[] = {
        {"no process, not a terminal by its role", 0, false, Echo::silent},
        {"no process, a terminal by its role", 0, true, Echo::silent},
        {"a negative process, not a terminal by its role", -1, false, Echo::silent},
        {"a process without a pseudo-terminal", plain.root(), false, Echo::notATerminal},
        {"a terminal by its role without a pseudo-terminal", plain.root(), true, Echo::silent},
        {"a process whose pseudo-terminal echoes", echoing.root(), false, Echo::echoes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(terminalEchoOf(c.processID, c.terminalRole), c.expected);
    }
}

// A terminal whose windows accessibility does not show is read by its process, as an application
// element is: by the pseudo-terminals it and its descendants hold.
TEST(TerminalEcho, ATerminalWithoutAccessibilityIsReadByItsProcess) {
    // No display and no accessibility bus: nothing is asked of either.
    AtspiAccessibility access({}, "unix/:65000");
    ASSERT_FALSE(access.ok());
    const ProcessTree echoing({.echo = true});
    const ProcessTree silent({.echo = false});
    const ProcessTree plain({.pty = false});
    ASSERT_TRUE(echoing.ok() && silent.ok() && plain.ok());
    using Echo = kestro::platform::TerminalEcho;
    struct Case {
        const char* what;
        const ProcessTree& tree;
        Echo expected;
        std::optional<TerminalLines> watched;
    } cases[] = {
        {"a terminal that echoes", echoing, Echo::echoes, TerminalLines::undecided},
        {"a terminal at a password prompt", silent, Echo::echoOff, TerminalLines::withheld},
        {"a program without a pseudo-terminal", plain, Echo::notATerminal, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(access.terminalEchoOfProcess(c.tree.root()), c.expected);
        const auto watch = access.watchTerminalEchoOfProcess(c.tree.root());
        ASSERT_EQ(watch != nullptr, c.watched.has_value());
        if (watch) {
            EXPECT_EQ(judged(*watch), *c.watched);
        }
        // Nobody has the device for a controlling terminal: no program in front to tell.
        const auto programs = access.terminalFrontPrograms(c.tree.root());
        ASSERT_TRUE(programs);
        EXPECT_EQ(*programs, std::vector<std::string>(c.watched ? 1 : 0));
    }
    EXPECT_EQ(access.terminalEchoOfProcess(0), Echo::silent);
    EXPECT_FALSE(access.watchTerminalEchoOfProcess(0));
    EXPECT_FALSE(access.terminalFrontPrograms(0));
}

// Read on the main thread for every key: alone, and with the largest tree the bound lets
// through. Even on a machine busy with builds, a tenth of a second.
TEST(TerminalEcho, AReadingOfAProcessTreeIsCheap) {
    for (bool alone : {true, false}) {
        std::optional<ProcessTree> tree;
        if (!alone) {
            tree.emplace(ProcessTree::Shape{.children = 17, .grandchildren = 14, .echo = true});
            ASSERT_TRUE(tree->ok());
        }
        std::size_t running = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            running += entry.path().filename().string().find_first_not_of("0123456789") ==
                       std::string::npos;
        }
        const pid_t root = alone ? getpid() : tree->root();
        for (DescendantSearch search : searches) {
            const auto start = std::chrono::steady_clock::now();
            constexpr int reads = 20;
            for (int i = 0; i < reads; ++i) {
                EXPECT_EQ(echoOfTree(root, search), alone ? "no terminal" : "echoes");
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count() /
                reads;
            std::printf("[ figure ] echo of a tree of %d processes by %s, %zu running: %.3f ms\n",
                        alone ? 1 : 256, name(search), running, ms);
            EXPECT_LT(ms, 100);
        }
    }
}

namespace {

std::vector<std::string> threadsOfThisProcess() {
    std::vector<std::string> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        tids.push_back(entry.path().filename());
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

// The thread an EchoWatcher starts with its first watch, followed by the times it went to sleep:
// once per round of readings while a watch is held, never while it idles. (Who opens a device
// cannot tell its readings apart: another process may read one whose number it knew before.)
class WatcherThread {
public:
    // Gives `watcher` its first watch, and finds the thread it starts for it.
    WatcherThread(EchoWatcher& watcher, int index) {
        // A thread of the process's own that starts with the first thread started (a
        // sanitizer's) starts now.
        std::thread([] {}).join();
        const std::vector<std::string> before = threadsOfThisProcess();
        first = watcher.watch({index});
        const std::vector<std::string> after = threadsOfThisProcess();
        std::vector<std::string> started;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(started));
        if (started.size() == 1) {
            status_ = "/proc/self/task/" + started.front() + "/status";
        }
    }

    bool ok() const { return !status_.empty() && sleeps(); }
    // Until it has gone to sleep `rounds` more times, or 10 seconds pass. Of those, one may end
    // a round under way and one a sleep within a reading; the others each end a whole round.
    bool await(long rounds) const {
        const std::optional<long> start = sleeps();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (start && std::chrono::steady_clock::now() < end) {
            if (sleeps().value_or(0) >= *start + rounds) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Whether, within 10 seconds, it sleeps for 200 ms without waking: what it did when it was
    // last woken may still end first.
    bool fallsAsleep() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            const std::optional<long> start = sleeps();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (start && sleeps() == start) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<TerminalEchoWatch> first;

private:
    std::optional<long> sleeps() const {
        std::ifstream in(status_);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                return std::stol(line.substr(line.find(':') + 1));
            }
        }
        return std::nullopt;
    }

    std::string status_;
};

} // namespace

// A line ended into a terminal keeps its text only when its program read it at once, while the
// terminal still echoed. A password prompt that turns echo off and on again around its read,
// between two readings by the recorder, is seen by the watch's own thread; so is a line typed
// ahead of a prompt, which waits until the prompt reads it too quickly for echo to be seen off.
TEST(EchoWatcher, ALineIsReadWhileEchoingOnlyWhenItsProgramTookItAtOnceWithEchoOn) {
    // `reader`: a job in front on the device, blocked reading it, takes the line once it runs.
    // `busy`: a job in front, always ready to run, that never reads it.
    enum class Step {
        type,
        end,
        handedOver,
        read,
        reader,
        readerDone,
        busy,
        echoOff,
        echoOn,
        briefly,
        later
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        TerminalLines expected;
    } cases[] = {
        {"typed, not ended", {}, TerminalLines::undecided},
        {"a line waiting before its end key was seen",
         {Step::type, Step::later},
         TerminalLines::withheld},
        {"ended, not yet handed over", {Step::end, Step::later}, TerminalLines::undecided},
        // A reader first: asleep in a read of the device from before the line began.
        {"ended and read at once",
         {Step::reader, Step::end, Step::type, Step::readerDone, Step::handedOver},
         TerminalLines::readWhileEchoing},
        // Its reader was not asleep in a read of the device all along: it may have been a
        // program about to turn echo off, that read it too quickly to be seen.
        {"read at once by a reader that came only after its end",
         {Step::end, Step::reader, Step::type, Step::readerDone, Step::handedOver},
         TerminalLines::withheld},
        {"read at once by a reader that came while it was typed",
         {Step::later, Step::reader, Step::end, Step::type, Step::readerDone, Step::handedOver},
         TerminalLines::withheld},
        // No job on this device at all, so none that the line woke and that is yet to run.
        {"read a moment after it came, with no reader ready to run",
         {Step::end, Step::type, Step::briefly, Step::read, Step::handedOver},
         TerminalLines::withheld},
        {"read at once, then the next program turns echo off",
         {Step::reader, Step::end, Step::type, Step::readerDone, Step::echoOff, Step::handedOver},
         TerminalLines::readWhileEchoing},
        {"ended, waiting to be read",
         {Step::end, Step::type, Step::handedOver, Step::later},
         TerminalLines::withheld},
        {"handed over, the line written a moment later, and left waiting",
         {Step::end, Step::handedOver, Step::type, Step::later},
         TerminalLines::withheld},
        {"typed ahead, then read by a prompt that turned echo off",
         {Step::type, Step::end, Step::handedOver, Step::later, Step::echoOff, Step::read,
          Step::echoOn},
         TerminalLines::withheld},
        {"typed ahead, read with echo on as far as can be seen",
         {Step::type, Step::end, Step::later, Step::read, Step::handedOver},
         TerminalLines::withheld},
        {"echo off and on again before the end",
         {Step::echoOff, Step::echoOn, Step::end, Step::type, Step::read, Step::handedOver},
         TerminalLines::withheld},
        // Something of the job may yet read it, but not within the allowance for a woken reader.
        {"left waiting while a job in front is ready to run",
         {Step::end, Step::busy, Step::type, Step::handedOver, Step::later},
         TerminalLines::withheld},
    };
    const auto settle =
        std::chrono::duration<double>(2 * kestro::TerminalLineJudge::handOverSettle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_GE(pty.index, 0);
        pid_t reader = -1;
        pid_t busy = -1;
        const auto startReader = [&] {
            reader = fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                char line[16];
                if (setsid() < 0 || ioctl(pty.device, TIOCSCTTY, 0) != 0 ||
                    read(pty.device, line, sizeof line) != 3) {
                    _exit(1);
                }
                _exit(0);
            }
            // Until it sleeps in its read.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::string stat;
            while (std::chrono::steady_clock::now() < until) {
                std::ifstream in("/proc/" + std::to_string(reader) + "/stat");
                std::getline(in, stat);
                const std::size_t close = stat.rfind(')');
                if (close != std::string::npos && close + 2 < stat.size() &&
                    stat[close + 2] == 'S') {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        std::vector<Step> steps = c.steps;
        if (!steps.empty() && steps.front() == Step::reader) {
            startReader(); // before the line's first key, where the watch begins
            steps.erase(steps.begin());
        }
        EchoWatcher watcher;
        const WatcherThread thread(watcher, pty.index);
        ASSERT_TRUE(thread.ok());
        const std::shared_ptr<TerminalEchoWatch>& watch = thread.first;
        for (const Step step : steps) {
            switch (step) {
            case Step::busy: {
                busy = fork();
                ASSERT_GE(busy, 0);
                if (busy == 0) {
                    // Never outlives the test.
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    alarm(30);
                    if (setsid() < 0 || ioctl(pty.device, TIOCSCTTY, 0) != 0) {
                        _exit(1);
                    }
                    volatile unsigned spin = 0;
                    while (true) {
                        spin = spin + 1u;
                    }
                }
                // Until it is the job in front.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (tcgetpgrp(pty.master) != busy && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ASSERT_EQ(tcgetpgrp(pty.master), busy);
                break;
            }
            case Step::reader:
                startReader();
                break;
            case Step::readerDone: {
                int status = 0;
                ASSERT_EQ(waitpid(reader, &status, 0), reader);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed";
                break;
            }
            case Step::type: // the line and its end, as the terminal application writes them
                ASSERT_EQ(write(pty.master, "ab\r", 3), 3);
                break;
            case Step::end:
                watch->markEnd();
                break;
            case Step::handedOver:
                watch->markHandOver();
                break;
            case Step::read: {
                char line[16];
                ASSERT_EQ(read(pty.device, line, sizeof line), 3);
                break;
            }
            case Step::echoOff:
            case Step::echoOn:
                pty.setEcho(step == Step::echoOn);
                ASSERT_TRUE(thread.await(3)) << "the thread does not read the echo";
                break;
            case Step::briefly: // two whole readings, shorter than a woken reader may take
                ASSERT_TRUE(thread.await(4)) << "the thread does not read the echo";
                break;
            case Step::later: // long enough for a line handed over to be taken as read
                std::this_thread::sleep_for(settle);
                ASSERT_TRUE(thread.await(3)) << "the thread does not read the echo";
                break;
            }
        }
        std::this_thread::sleep_for(settle);
        ASSERT_TRUE(thread.await(3)) << "the thread does not read the echo";
        if (c.expected == TerminalLines::readWhileEchoing && tooLoadedToTell(*watch)) {
            std::printf("[ figure ] %s: the machine was too loaded to watch the line\n", c.what);
            EXPECT_EQ(judged(*watch), TerminalLines::withheld);
        } else {
            EXPECT_EQ(judged(*watch), c.expected);
        }
        if (c.expected != TerminalLines::undecided && !tooLoadedToTell(*watch)) {
            // What was seen is never forgotten.
            pty.setEcho(!(c.expected == TerminalLines::readWhileEchoing));
            EXPECT_EQ(judged(*watch), c.expected);
        }
        if (busy > 0) {
            kill(busy, SIGKILL);
            waitpid(busy, nullptr, 0);
        }
    }
}

// Fail closed: a device that cannot be read, alone or among others that echo, breaks the watch.
TEST(EchoWatcher, ADeviceThatCannotBeReadBreaksTheWatch) {
    Pty pty;
    ASSERT_GE(pty.index, 0);
    EchoWatcher watcher;
    const int missing = (1 << 20) - 1;
    EXPECT_EQ(judged(*watcher.watch({missing})), TerminalLines::withheld);
    EXPECT_EQ(judged(*watcher.watch({pty.index, missing})), TerminalLines::withheld);
    EXPECT_EQ(judged(*watcher.watch({pty.index})), TerminalLines::undecided);
}

// Watches are short (one line typed into a terminal): with none held the thread sleeps, and it
// wakes for the next one. The watcher may go before a watch it gave.
TEST(EchoWatcher, TheThreadReadsOnlyWhileAWatchIsHeld) {
    Pty pty;
    ASSERT_GE(pty.index, 0);
    std::shared_ptr<TerminalEchoWatch> kept;
    {
        EchoWatcher watcher;
        WatcherThread thread(watcher, pty.index);
        ASSERT_TRUE(thread.ok());
        std::shared_ptr<TerminalEchoWatch> watch = std::move(thread.first);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            if (round > 0) {
                watch = watcher.watch({pty.index});
            }
            ASSERT_TRUE(thread.await(3)) << "the thread does not wake for a watch";
            watch.reset();
            EXPECT_TRUE(thread.fallsAsleep()) << "the thread goes on without a watch";
        }
        kept = watcher.watch({pty.index});
        ASSERT_TRUE(thread.await(2));
        EXPECT_EQ(judged(*kept), TerminalLines::undecided);
    }
    // Unread since, it vouches for nothing.
    EXPECT_EQ(judged(*kept), TerminalLines::withheld);
}

namespace {

// Until `done` holds, for at most 10 seconds.
template <typename Done> bool within10s(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

char stateOf(pid_t pid) {
    const std::string stat = procFile(pid, "stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A process forked by the test, in a session of its own whose controlling terminal is `pty` and
// whose job in front it is (unless `ownSession` is false: then it stays in the test's), running
// `body` and then exiting. Killed with the test.
class Job {
public:
    template <typename Body> Job(const Pty& pty, Body body, bool ownSession = true) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            alarm(60);
            if (ownSession && (setsid() < 0 || ioctl(pty.device, TIOCSCTTY, 0) != 0)) {
                _exit(1);
            }
            body();
            _exit(0);
        }
    }
    ~Job() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    pid_t pid() const { return pid_; }
    // Until it is the job in front on `pty` and sleeps (or, when `running`, is running).
    bool settles(const Pty& pty, bool inFront = true, bool running = false) const {
        return within10s([&] {
            return (!inFront || tcgetpgrp(pty.master) == pid_) &&
                   stateOf(pid_) == (running ? 'R' : 'S') &&
                   (running || procFile(pid_, "wchan") != "0");
        });
    }

private:
    pid_t pid_ = -1;
};

[[noreturn]] void execute(const char* path, std::initializer_list<const char*> arguments) {
    std::vector<char*> argv;
    for (const char* a : arguments) {
        argv.push_back(const_cast<char*>(a));
    }
    argv.push_back(nullptr);
    execv(path, argv.data());
    _exit(127);
}

// Blocks reading `fd` until the test ends.
[[noreturn]] void readForever(int fd) {
    char c = 0;
    while (read(fd, &c, 1) != 0) {
    }
    _exit(0);
}

// A TCP connection on 127.0.0.1 that says nothing: a read of either end sleeps.
struct QuietConnection {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int server = -1;
    QuietConnection() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0 &&
            connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    ~QuietConnection() {
        close(server);
        close(client);
        close(listener);
    }
    QuietConnection(const QuietConnection&) = delete;
    QuietConnection& operator=(const QuietConnection&) = delete;
};

constexpr ReadEvidence evidences[] = {ReadEvidence::systemCall, ReadEvidence::waitChannel};
const char* name(ReadEvidence evidence) {
    return evidence == ReadEvidence::systemCall ? "system call" : "wait channel";
}

// A copy of /bin/sleep under a name of the test's: what a relay's executable is called is what
// tells it.
class RenamedSleep {
public:
    RenamedSleep() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestro-relay-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            folder_ = pattern;
            std::error_code error;
            std::filesystem::copy_file("/bin/sleep", path(), error);
            if (error) {
                folder_.clear();
            }
        }
    }
    ~RenamedSleep() {
        if (!folder_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(folder_, error);
        }
    }
    RenamedSleep(const RenamedSleep&) = delete;
    RenamedSleep& operator=(const RenamedSleep&) = delete;

    bool ok() const { return !folder_.empty(); }
    std::string path() const { return (folder_ / "relayprobe").string(); }

private:
    std::filesystem::path folder_;
};

// Where `index` stands among the pseudo-terminals of the test's process tree.
std::optional<std::size_t> placeOf(int index) {
    const auto terminals = treeTerminals(getpid());
    if (!terminals) {
        return std::nullopt;
    }
    const auto at = std::find(terminals->begin(), terminals->end(), index);
    if (at == terminals->end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(at - terminals->begin());
}

} // namespace

// A line that reaches the device is read at once only by a reader of the job in front asleep in
// a read of that very device: not one asleep elsewhere, nor one that does not read at all.
TEST(ForegroundReader, OnlyAReadOfTheDeviceByTheJobInFrontCounts) {
    Pty pty, other;
    ASSERT_GE(pty.index, 0);
    ASSERT_GE(other.index, 0);
    QuietConnection connection;
    ASSERT_GE(connection.server, 0);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    enum class Kind {
        shellRead,
        stopped,
        sleeping,
        busy,
        pipe,
        socket,
        otherTerminal,
        outsideTheJob
    };
    struct Case {
        const char* what;
        Kind kind;
        bool expected;
    } cases[] = {
        {"a shell blocked in read on the terminal", Kind::shellRead, true},
        {"the same shell, stopped", Kind::stopped, false},
        {"sleep in front", Kind::sleeping, false},
        {"a program busy in a loop", Kind::busy, false},
        {"a program reading a pipe, the terminal its input", Kind::pipe, false},
        {"a program reading a TCP connection, the terminal its input", Kind::socket, false},
        {"a program reading another terminal", Kind::otherTerminal, false},
        {"a reader of the device outside the job in front", Kind::outsideTheJob, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int device = pty.device;
        const Job job(pty, [&] {
            dup2(device, 0);
            dup2(device, 1);
            switch (c.kind) {
            case Kind::shellRead:
            case Kind::stopped:
                execute("/bin/sh", {"sh", "-c", "read line"});
            case Kind::sleeping:
            case Kind::outsideTheJob:
                execute("/bin/sleep", {"sleep", "30"});
            case Kind::busy:
                for (volatile unsigned spin = 0;;) {
                    spin = spin + 1u;
                }
            case Kind::pipe:
                readForever(pipeEnds[0]);
            case Kind::socket:
                readForever(connection.client);
            case Kind::otherTerminal:
                readForever(other.device);
            }
        });
        ASSERT_TRUE(job.settles(pty, true, c.kind == Kind::busy));
        if (c.kind == Kind::stopped) {
            kill(job.pid(), SIGSTOP);
            ASSERT_TRUE(within10s([&] { return stateOf(job.pid()) == 'T'; }));
        }
        std::optional<Job> outsider;
        if (c.kind == Kind::outsideTheJob) {
            outsider.emplace(
                pty, [&] { readForever(device); }, false);
            ASSERT_TRUE(outsider->settles(pty, false));
        }
        const pid_t sleeper = outsider ? outsider->pid() : job.pid();
        std::printf("[ figure ] %s: wait channel %s, system call %s\n", c.what,
                    procFile(sleeper, "wchan").c_str(),
                    procFile(sleeper, "syscall").substr(0, 5).c_str());
        for (ReadEvidence evidence : evidences) {
            SCOPED_TRACE(name(evidence));
            ForegroundReader reader(pty.index, evidence);
            if (c.expected) {
                EXPECT_TRUE(within10s([&] { return reader.asleep(0); }));
            } else {
                // Readings far enough apart for the job to be listed again between them.
                for (int i = 0; i < 10; ++i) {
                    EXPECT_FALSE(reader.asleep(i * ForegroundReader::relistSeconds)) << i;
                }
            }
        }
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// The job in front is listed once and read every sample: a new job in front is seen at the next
// reading, and a process the job starts later within the turn after. The program in front is
// its leader's executable.
TEST(ForegroundReader, AChangeOfTheJobInFrontIsSeenAtOnce) {
    const RenamedSleep relay;
    ASSERT_TRUE(relay.ok());
    Pty pty;
    ASSERT_GE(pty.index, 0);
    int go[2] = {-1, -1};
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const int device = pty.device;
    const std::string relayPath = relay.path();
    // A shell's part: it reads the terminal; a job it started, the relay, takes the front when
    // told to.
    pid_t relayPid = -1;
    int relayPidPipe[2] = {-1, -1};
    ASSERT_EQ(pipe2(relayPidPipe, O_CLOEXEC), 0);
    const Job shell(pty, [&] {
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGTTOU, SIG_IGN);
            char c = 0;
            if (setpgid(0, 0) != 0 || read(go[0], &c, 1) != 1 || tcsetpgrp(device, getpid()) != 0) {
                _exit(1);
            }
            execute(relayPath.c_str(), {"relayprobe", "30"});
        }
        if (write(relayPidPipe[1], &child, sizeof child) != sizeof child) {
            _exit(1);
        }
        readForever(device);
    });
    ASSERT_EQ(read(relayPidPipe[0], &relayPid, sizeof relayPid), ssize_t(sizeof relayPid));
    ASSERT_TRUE(shell.settles(pty));
    const auto place = placeOf(pty.index);
    ASSERT_TRUE(place);
    const auto frontOf = [&] {
        const auto programs = frontPrograms(getpid());
        return programs && programs->size() > *place ? (*programs)[*place] : "(unread)";
    };
    EXPECT_EQ(frontOf(), executableName(getpid()).value_or("?"));

    // Never listed again by time: what it reads, it reads from the list it made.
    ForegroundReader reader(pty.index);
    ASSERT_TRUE(within10s([&] { return reader.asleep(0); }));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_TRUE(within10s([&] {
        return tcgetpgrp(pty.master) == relayPid && procFile(relayPid, "comm") == "relayprobe";
    }));
    EXPECT_EQ(stateOf(shell.pid()), 'S') << "the shell no longer sleeps in its read";
    EXPECT_FALSE(reader.asleep(0)) << "the shell, no longer in front, still counts";
    EXPECT_EQ(frontOf(), "relayprobe");
    kill(relayPid, SIGKILL);

    // A device no process has for its controlling terminal: no program in front to tell.
    Pty idle;
    ASSERT_GE(idle.index, 0);
    const auto idlePlace = placeOf(idle.index);
    ASSERT_TRUE(idlePlace);
    const auto programs = frontPrograms(getpid());
    ASSERT_TRUE(programs);
    ASSERT_GT(programs->size(), *idlePlace);
    EXPECT_EQ((*programs)[*idlePlace], "");
    EXPECT_FALSE(frontPrograms(1 << 30));
    for (int fd : {go[0], go[1], relayPidPipe[0], relayPidPipe[1]}) {
        close(fd);
    }
}

TEST(ForegroundReader, AProcessTheJobStartsLaterIsFoundAtTheNextTurn) {
    Pty pty;
    ASSERT_GE(pty.index, 0);
    int go[2] = {-1, -1};
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const int device = pty.device;
    // The leader waits, then starts a reader of the terminal in its own job, as a script does.
    const Job job(pty, [&] {
        char c = 0;
        if (read(go[0], &c, 1) != 1) {
            _exit(1);
        }
        if (fork() == 0) {
            readForever(device);
        }
        while (wait(nullptr) > 0) {
        }
    });
    ASSERT_TRUE(job.settles(pty));
    ForegroundReader reader(pty.index);
    EXPECT_FALSE(reader.asleep(0));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    double now = 0;
    EXPECT_TRUE(within10s([&] {
        now += ForegroundReader::relistSeconds;
        return reader.asleep(now);
    }));
    close(go[0]);
    close(go[1]);
}

// Read every 2 ms while a line is typed: with a reader asleep, in the range of a reading of the
// echo alone; the listing of the job, once a turn, well within one.
TEST(ForegroundReader, AReadingIsCheap) {
    Pty pty;
    ASSERT_GE(pty.index, 0);
    const int device = pty.device;
    const Job shell(pty, [&] {
        dup2(device, 0);
        execute("/bin/sh", {"sh", "-c", "read line"});
    });
    ASSERT_TRUE(shell.settles(pty));
    ForegroundReader reader(pty.index);
    ASSERT_TRUE(within10s([&] { return reader.asleep(0); }));
    double echoMs = 1e9, asleepMs = 1e9, listMs = 1e9;
    for (int i = 0; i < 20; ++i) {
        double start = threadCpuMs();
        EXPECT_TRUE(allEcho({pty.index}));
        echoMs = std::min(echoMs, threadCpuMs() - start);
        start = threadCpuMs();
        EXPECT_TRUE(reader.asleep(0));
        asleepMs = std::min(asleepMs, threadCpuMs() - start);
        start = threadCpuMs();
        // Far enough apart that each lists the job again.
        EXPECT_TRUE(reader.asleep((i + 1) * 2 * ForegroundReader::relistSeconds));
        listMs = std::min(listMs, threadCpuMs() - start);
    }
    std::printf("[ figure ] a reading: echo %.3f ms, reader asleep %.3f ms, with a listing of the "
                "job %.3f ms\n",
                echoMs, asleepMs, listMs);
    EXPECT_LT(asleepMs, 1);
    EXPECT_LT(listMs, 50);
}

// The watch's readings carry it: a reader asleep on every device it watches, not on some.
TEST(EchoWatcher, AReaderAsleepCountsWhenEveryDeviceHasOne) {
    Pty read, unread;
    ASSERT_GE(read.index, 0);
    ASSERT_GE(unread.index, 0);
    const int device = read.device;
    const Job shell(read, [&] {
        dup2(device, 0);
        execute("/bin/sh", {"sh", "-c", "read line"});
    });
    ASSERT_TRUE(shell.settles(read));
    ForegroundReader reader(read.index);
    ASSERT_TRUE(within10s([&] { return reader.asleep(0); }));
    EchoWatcher watcher;
    struct Case {
        const char* what;
        std::vector<int> terminals;
        bool expected;
    } cases[] = {
        {"the device its reader sleeps on", {read.index}, true},
        {"that device and one nobody reads", {read.index, unread.index}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto watch = watcher.watch(c.terminals);
        watch->seen(); // a reading before the one that marks the end
        watch->markEnd();
        EXPECT_EQ(watch->seen().readerAsleepBeforeEnd, c.expected);
    }
}
