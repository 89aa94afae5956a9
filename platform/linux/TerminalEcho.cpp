#include "platform/linux/TerminalEcho.h"

#include "KestroBase/FileIO.h"
#include "platform/Clock.h"
#include "platform/TerminalReadings.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestro::platform::linux_x11 {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::size_t fdinfoBytes = 64 * 1024;

// A "name:\tvalue" line of an fdinfo file.
std::optional<long> fdinfoField(std::string_view info, std::string_view name) {
    std::size_t at = 0;
    while (at < info.size()) {
        std::size_t end = info.find('\n', at);
        if (end == std::string_view::npos) {
            end = info.size();
        }
        std::string_view line = info.substr(at, end - at);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ':') {
            line.remove_prefix(name.size() + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            long value = 0;
            const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
            if (ec != std::errc() || ptr == line.data()) {
                return std::nullopt;
            }
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The mounts our own /dev/ptmx and /dev/pts/ptmx lie on; opened as paths only, so no
// pseudo-terminal is made.
std::vector<long> ourPtmxMounts() {
    std::vector<long> mounts;
    for (const char* path : {"/dev/ptmx", "/dev/pts/ptmx"}) {
        Fd fd(::open(path, O_PATH | O_CLOEXEC));
        if (fd.get() < 0) {
            continue;
        }
        const std::optional<std::string> info =
            readFileIfPresent("/proc/self/fdinfo/" + std::to_string(fd.get()), fdinfoBytes);
        if (info) {
            if (const std::optional<long> mount = fdinfoField(*info, "mnt_id")) {
                mounts.push_back(*mount);
            }
        }
    }
    return mounts;
}

struct DeviceState {
    bool echo = false;
    // A line (in raw mode, a byte) its program has not read yet.
    bool lineWaiting = false;
    // While one waits: a process of the job in front on it is ready to run (a reader the line
    // woke, not yet run on a loaded machine), or that cannot be told.
    bool readerMayRun = false;
};

// The start of a process's stat line.
struct ProcessStat {
    int pid = 0;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, ttyNumber = 0, foregroundGroup = 0;
};
// Calls `each` for every process, from one pass over /proc, until it answers false. False when
// /proc cannot be listed.
bool eachProcess(const std::function<bool(const ProcessStat&)>& each);
// The stat line of one process; nothing when it is gone.
std::optional<ProcessStat> statOf(int processID);

// A terminal device (st_rdev) as /proc/<pid>/stat encodes it.
long statTtyNumber(dev_t device) {
    return static_cast<long>((minor(device) & 0xff) | (major(device) << 8) |
                             ((minor(device) & ~0xffu) << 12));
}

// /dev/pts/<index>: Unix 98 slaves, majors 136 to 143, the number spread over major and minor.
dev_t ptsDevice(int index) {
    return makedev(136 + static_cast<unsigned>(index) / 256, static_cast<unsigned>(index) % 256);
}

// Whether a process of the job in front on the terminal device `device` (st_rdev) is ready to
// run: it may be a reader the line woke. One pass over /proc, only while a line waits.
bool foregroundMayRun(dev_t device) {
    const long ttyNumber = statTtyNumber(device);
    bool mayRun = false;
    eachProcess([&](const ProcessStat& p) {
        mayRun = p.ttyNumber == ttyNumber && p.pgrp == p.foregroundGroup && p.state == 'R';
        return !mayRun;
    });
    return mayRun;
}

// The state of /dev/pts/<index>; nothing when it cannot be read or is not that device.
std::optional<DeviceState> deviceState(int index) {
    const std::string path = "/dev/pts/" + std::to_string(index);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != ptsDevice(index)) {
        return std::nullopt;
    }
    struct termios modes {};
    if (::tcgetattr(fd.get(), &modes) != 0) {
        return std::nullopt;
    }
    // The poll hands the terminal the bytes still on their way to it first.
    pollfd unread{fd.get(), POLLIN, 0};
    const int waiting = ::poll(&unread, 1, 0);
    if (waiting < 0) {
        return std::nullopt;
    }
    return DeviceState{(modes.c_lflag & ECHO) != 0, waiting != 0,
                       waiting != 0 && foregroundMayRun(st.st_rdev)};
}

// ECHO of /dev/pts/<index>, and no line waiting: a program that has not handled what was typed
// before may turn echo off once it does. Nothing when it cannot be read.
std::optional<bool> echoOf(int index) {
    const std::optional<DeviceState> state = deviceState(index);
    if (!state || state->lineWaiting) {
        return std::nullopt;
    }
    return state->echo;
}

enum class Held { read, gone, unreadable };

// The number a /proc entry is named by (a process, a thread, a descriptor); nothing for the
// others.
std::optional<int> numberNamed(const dirent* entry) {
    int number = 0;
    const char* name = entry->d_name;
    const auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), number);
    if (ec != std::errc() || *ptr != '\0') {
        return std::nullopt;
    }
    return number;
}

// The masters the process holds, appended to `terminals`. A process that has ended holds none.
Held readMasters(int processID, std::vector<int>& terminals) {
    if (processID <= 0) {
        return Held::unreadable;
    }
    const std::string base = "/proc/" + std::to_string(processID);
    // Links read relative to the folder: a tree's worth of processes, each with hundreds of
    // descriptors, is read for every key.
    DIR* dir = nullptr;
    if (const int fd = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fd >= 0) {
        dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
        }
    } else if (errno == ENOENT) {
        return Held::gone;
    }
    if (!dir) {
        return Held::unreadable;
    }
    std::vector<int> masters;
    std::array<char, 64> target{};
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<int> fd = numberNamed(entry);
        if (!fd) {
            continue;
        }
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            continue; // closed meanwhile, or a long path: no pseudo-terminal master
        }
        const std::string_view path(target.data(), static_cast<std::size_t>(n));
        if (path == "/dev/ptmx" || path == "/dev/pts/ptmx") {
            masters.push_back(*fd);
        }
    }
    ::closedir(dir);

    for (int fd : masters) {
        const std::optional<std::string> info =
            readFileIfPresent(base + "/fdinfo/" + std::to_string(fd), fdinfoBytes);
        if (!info) {
            return Held::unreadable;
        }
        const std::optional<long> index = fdinfoField(*info, "tty-index");
        const std::optional<long> mount = fdinfoField(*info, "mnt_id");
        if (!index || !mount || *index < 0 || *index > (1 << 20)) {
            return Held::unreadable;
        }
        // Ours do not change while the process runs; read once, on the first master seen.
        static const std::vector<long> mounts = ourPtmxMounts();
        if (std::find(mounts.begin(), mounts.end(), *mount) == mounts.end()) {
            return Held::unreadable;
        }
        terminals.push_back(static_cast<int>(*index));
    }
    return Held::read;
}

// A small /proc file, relative to the folder `at`, read into `buffer` (as much as it holds); its
// length, or nothing when it cannot be read (errno says why).
std::optional<std::size_t> readSmall(int at, const char* path, std::span<char> buffer) {
    Fd fd(::openat(at, path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + total, buffer.size() - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return total;
}

// Process ids in a list of decimal numbers split by blanks, as a children file has them.
void appendNumbers(std::string_view text, std::vector<int>& into) {
    while (!text.empty()) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) {
            text.remove_prefix(1);
        }
        int value = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || ptr == text.data()) {
            return;
        }
        into.push_back(value);
        text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    }
}

// Children files exist only where the kernel keeps them.
bool haveChildrenFiles() {
    static const bool have = ::access("/proc/thread-self/children", R_OK) == 0;
    return have;
}

// A thread's children file that fills this holds more than 500 process ids (of seven digits at
// the most, each with its blank): more than a tree that is read may have.
constexpr std::size_t childrenBytes = 4096;
static_assert(maxTreeProcesses < childrenBytes / 8);

// The children of `processID`, from the children file of each of its threads (a child's parent
// is the thread that started it). False when its threads cannot be listed, or one of them has
// more children than a tree may have.
bool childrenFromTasks(int processID, std::vector<int>& into) {
    const std::string tasks = "/proc/" + std::to_string(processID) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) {
        return errno == ENOENT; // ended: no children of its own any more
    }
    std::array<char, childrenBytes> buffer{};
    std::array<char, 32> path{};
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<int> thread = numberNamed(entry);
        if (!thread) {
            continue;
        }
        std::snprintf(path.data(), path.size(), "%d/children", *thread);
        const std::optional<std::size_t> n = readSmall(::dirfd(dir), path.data(), buffer);
        if (!n) {
            ok = ok && errno == ENOENT; // a thread that ended has no children
            continue;
        }
        if (*n == buffer.size()) {
            ok = false;
            break;
        }
        appendNumbers(std::string_view(buffer.data(), *n), into);
    }
    ::closedir(dir);
    return ok;
}

// "pid (name) state ppid pgrp session tty_nr tpgid ...": the name may hold anything.
std::optional<ProcessStat> parseStat(int processID, std::string_view stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) {
        return std::nullopt;
    }
    ProcessStat p{.pid = processID, .state = stat[close + 2]};
    std::string_view rest = stat.substr(close + 3);
    for (long* field : {&p.ppid, &p.pgrp, &p.session, &p.ttyNumber, &p.foregroundGroup}) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const auto [after, bad] = std::from_chars(rest.data(), rest.data() + rest.size(), *field);
        if (bad != std::errc() || after == rest.data()) {
            return std::nullopt;
        }
        rest.remove_prefix(static_cast<std::size_t>(after - rest.data()));
    }
    return p;
}

constexpr std::size_t statBytes = 512;

// `at` is /proc, or AT_FDCWD.
std::optional<ProcessStat> statAt(int at, int processID) {
    std::array<char, statBytes> buffer{};
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), at == AT_FDCWD ? "/proc/%d/stat" : "%d/stat",
                  processID);
    const std::optional<std::size_t> n = readSmall(at, path.data(), buffer);
    if (!n) {
        return std::nullopt;
    }
    return parseStat(processID, std::string_view(buffer.data(), *n));
}

std::optional<ProcessStat> statOf(int processID) {
    return statAt(AT_FDCWD, processID);
}

bool eachProcess(const std::function<bool(const ProcessStat&)>& each) {
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<int> pid = numberNamed(entry);
        if (!pid) {
            continue;
        }
        // Gone meanwhile, or unreadable: passed over.
        const std::optional<ProcessStat> p = statAt(::dirfd(dir), *pid);
        if (p && !each(*p)) {
            break;
        }
    }
    ::closedir(dir);
    return true;
}

// Every process with its parent, from one pass over /proc.
std::optional<std::vector<std::pair<int, int>>> parents() {
    std::vector<std::pair<int, int>> out;
    const bool listed = eachProcess([&](const ProcessStat& p) {
        out.emplace_back(p.pid, static_cast<int>(p.ppid));
        return true;
    });
    if (!listed) {
        return std::nullopt;
    }
    return out;
}

// The process and its descendants, the process first; nothing when there are more than
// `maxProcesses` of them or its children could not be listed.
std::optional<std::vector<int>> processTree(int processID, std::size_t maxProcesses,
                                            DescendantSearch search) {
    std::vector<int> tree{processID};
    if (search == DescendantSearch::childLists && haveChildrenFiles()) {
        for (std::size_t at = 0; at < tree.size(); ++at) {
            if (!childrenFromTasks(tree[at], tree)) {
                return std::nullopt;
            }
            if (tree.size() > maxProcesses) {
                return std::nullopt;
            }
        }
        return tree;
    }
    std::optional<std::vector<std::pair<int, int>>> listed = parents();
    if (!listed) {
        return std::nullopt;
    }
    std::vector<std::pair<int, int>>& all = *listed;
    // By parent, so that each process's children are found in one search.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (std::size_t at = 0; at < tree.size(); ++at) {
        auto first =
            std::lower_bound(all.begin(), all.end(), tree[at],
                             [](const auto& entry, int ppid) { return entry.second < ppid; });
        for (; first != all.end() && first->second == tree[at]; ++first) {
            // Ids reused while /proc was read could make a loop; the bound ends it.
            tree.push_back(first->first);
            if (tree.size() > maxProcesses) {
                return std::nullopt;
            }
        }
    }
    return tree;
}

} // namespace

std::optional<std::vector<int>> masteredTerminals(int processID) {
    std::vector<int> terminals;
    if (readMasters(processID, terminals) != Held::read) {
        return std::nullopt;
    }
    return terminals;
}

namespace {

// A process, its descendants, and the masters they hold.
struct TreeMasters {
    std::vector<int> processes;
    std::vector<int> terminals;
};

std::optional<TreeMasters> readTreeMasters(int processID, std::size_t maxProcesses,
                                           DescendantSearch search) {
    if (processID <= 0) {
        return std::nullopt;
    }
    std::optional<std::vector<int>> tree = processTree(processID, maxProcesses, search);
    if (!tree) {
        return std::nullopt;
    }
    TreeMasters read{.processes = std::move(*tree), .terminals = {}};
    for (std::size_t at = 0; at < read.processes.size(); ++at) {
        const Held held = readMasters(read.processes[at], read.terminals);
        // The process itself ended: there is no application to read. A descendant that ended
        // meanwhile holds nothing.
        if (held == Held::unreadable || (held == Held::gone && at == 0)) {
            return std::nullopt;
        }
    }
    return read;
}

} // namespace

std::optional<std::vector<int>> treeTerminals(int processID, std::size_t maxProcesses,
                                              DescendantSearch search) {
    std::optional<TreeMasters> read = readTreeMasters(processID, maxProcesses, search);
    if (!read) {
        return std::nullopt;
    }
    return std::move(read->terminals);
}

std::optional<std::string> executableName(int processID) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(processID) + "/exe", error);
    if (!error && !exe.filename().empty()) {
        return exe.filename().string();
    }
    // Another user's process: the kernel still tells its command name.
    if (auto comm = readFileIfPresent("/proc/" + std::to_string(processID) + "/comm")) {
        while (!comm->empty() && comm->back() == '\n') {
            comm->pop_back();
        }
        if (!comm->empty()) {
            return *comm;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> frontPrograms(int processID, std::size_t maxProcesses,
                                                      DescendantSearch search) {
    const std::optional<TreeMasters> read = readTreeMasters(processID, maxProcesses, search);
    if (!read) {
        return std::nullopt;
    }
    // Only a process whose controlling terminal it is tells the job in front on a device.
    std::vector<ProcessStat> tree;
    for (int pid : read->processes) {
        if (std::optional<ProcessStat> p = statOf(pid); p && p->ttyNumber != 0) {
            tree.push_back(*p);
        }
    }
    std::vector<std::string> programs;
    for (int index : read->terminals) {
        const long ttyNumber = statTtyNumber(ptsDevice(index));
        const auto teller = std::find_if(tree.begin(), tree.end(), [&](const ProcessStat& p) {
            return p.ttyNumber == ttyNumber && p.foregroundGroup > 0;
        });
        std::string program;
        if (teller != tree.end()) {
            // A group keeps its leader's id while it lasts, so a process under that id that
            // leads it is the leader, whichever process had the id before.
            const int leader = static_cast<int>(teller->foregroundGroup);
            const std::optional<ProcessStat> p = statOf(leader);
            if (p && p->pgrp == leader) {
                program = executableName(leader).value_or("");
            }
        }
        programs.push_back(std::move(program));
    }
    return programs;
}

namespace {

// Whether `number` is a system call that reads its first argument, a descriptor. The numbers are
// this build's; a process of another ABI (32-bit on a 64-bit kernel) reports its own, which only
// makes it pass unseen: none of ours that reads stands there for a call that sleeps on a
// descriptor.
bool readsDescriptor(long number) {
    constexpr long reads[] = {
        SYS_read,    SYS_readv, SYS_pread64, SYS_preadv,
#ifdef SYS_preadv2
        SYS_preadv2,
#endif
    };
    return std::find(std::begin(reads), std::end(reads), number) != std::end(reads);
}

// Whether the process's descriptor `fd` is the terminal device `device`.
bool descriptorIs(int processID, long fd, dev_t device) {
    std::array<char, 48> path{};
    std::snprintf(path.data(), path.size(), "/proc/%d/fd/%ld", processID, fd);
    struct stat st {};
    return ::stat(path.data(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

// From /proc/<pid>/syscall ("number 0xarg0 ..."): whether the process sleeps in a read of
// `device`; nothing when the file cannot be read (another user's process, no leave to trace).
std::optional<bool> readingBySystemCall(int processID, dev_t device) {
    std::array<char, 256> buffer{};
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/%d/syscall", processID);
    const std::optional<std::size_t> n = readSmall(AT_FDCWD, path.data(), buffer);
    if (!n) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(), *n);
    long number = 0;
    const auto [end, bad] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (bad != std::errc() || !readsDescriptor(number)) {
        return false; // "running", or some other call
    }
    std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
    if (!rest.starts_with(" 0x")) {
        return false;
    }
    rest.remove_prefix(3);
    unsigned long fd = 0;
    const auto [fdEnd, fdBad] = std::from_chars(rest.data(), rest.data() + rest.size(), fd, 16);
    return fdBad == std::errc() && fd <= 1ul << 30 &&
           descriptorIs(processID, static_cast<long>(fd), device);
}

// The wait channel says only that the process sleeps where a terminal read sleeps. Sockets and
// notification queues sleep there too, and so does a read of another terminal: it counts only
// when it holds nothing else that could.
bool readingByWaitChannel(int processID, dev_t device) {
    std::array<char, 64> buffer{};
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/%d/wchan", processID);
    const std::optional<std::size_t> n = readSmall(AT_FDCWD, path.data(), buffer);
    if (!n) {
        return false;
    }
    const std::string_view channel(buffer.data(), *n);
    if (channel != "n_tty_read" && channel != "wait_woken") {
        return false;
    }
    std::snprintf(path.data(), path.size(), "/proc/%d/fd", processID);
    DIR* dir = ::opendir(path.data());
    if (!dir) {
        return false;
    }
    bool onlyDevice = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (!numberNamed(entry)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
            onlyDevice = false; // closed meanwhile: read again next time
            break;
        }
        // Memory devices (null, zero, random) never wait; /dev/tty is the controlling terminal.
        const bool quiet =
            S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
            S_ISBLK(st.st_mode) ||
            (S_ISCHR(st.st_mode) &&
             (st.st_rdev == device || st.st_rdev == makedev(5, 0) || major(st.st_rdev) == 1));
        if (!quiet) {
            onlyDevice = false;
            break;
        }
    }
    ::closedir(dir);
    return onlyDevice;
}

} // namespace

ForegroundReader::ForegroundReader(int index, ReadEvidence evidence)
    : device_(ptsDevice(index)), ttyNumber_(statTtyNumber(device_)), evidence_(evidence) {}

void ForegroundReader::list() {
    // Any process whose controlling terminal the device is tells the job in front; its session
    // leader (the shell) outlives the jobs.
    std::vector<ProcessStat> onDevice;
    eachProcess([&](const ProcessStat& p) {
        if (p.ttyNumber == ttyNumber_) {
            onDevice.push_back(p);
        }
        return true;
    });
    teller_ = 0;
    group_ = 0;
    members_.clear();
    for (const ProcessStat& p : onDevice) {
        if (teller_ == 0 || p.pid == p.session) {
            teller_ = p.pid;
            group_ = p.foregroundGroup;
        }
    }
    for (const ProcessStat& p : onDevice) {
        if (group_ > 0 && p.pgrp == group_ && members_.size() < maxMembers) {
            members_.push_back(p.pid);
        }
    }
}

bool ForegroundReader::asleep(double now) {
    std::optional<long> front;
    if (teller_ > 0) {
        if (const std::optional<ProcessStat> p = statOf(teller_); p && p->ttyNumber == ttyNumber_) {
            front = p->foregroundGroup;
        }
    }
    // A job that changed is listed at once; a lost teller, or a member the job started since,
    // at the next turn.
    if ((front && *front != group_) || !listedAt_ || now - *listedAt_ >= relistSeconds) {
        list();
        listedAt_ = now;
        front = group_;
    }
    if (!front || *front <= 0) {
        return false;
    }
    return std::any_of(members_.begin(), members_.end(), [&](int pid) {
        const std::optional<ProcessStat> p = statOf(pid);
        if (!p || p->state != 'S' || p->pgrp != group_ || p->ttyNumber != ttyNumber_) {
            return false;
        }
        if (evidence_ == ReadEvidence::systemCall) {
            if (const std::optional<bool> reading = readingBySystemCall(pid, device_)) {
                return *reading;
            }
        }
        return readingByWaitChannel(pid, device_);
    });
}

bool allEcho(const std::vector<int>& terminals) {
    return std::all_of(terminals.begin(), terminals.end(),
                       [](int index) { return echoOf(index) == true; });
}

TerminalEcho terminalEchoOf(int processID, bool terminalRole) {
    // Whose keys they are cannot be told, so neither whether they are secret.
    if (processID <= 0) {
        return TerminalEcho::silent;
    }
    // Besides terminals proper, an application whose process or a helper of it holds a
    // pseudo-terminal may show one in any widget (an editor's terminal pane). A process of it
    // that cannot be read may hold one.
    const std::optional<std::vector<int>> terminals = treeTerminals(processID);
    if (!terminalRole && terminals && terminals->empty()) {
        return TerminalEcho::notATerminal;
    }
    // Which of a terminal's tabs is in front cannot be told: all of them must echo.
    if (!terminals || terminals->empty()) {
        return TerminalEcho::silent;
    }
    if (allEcho(*terminals)) {
        return TerminalEcho::echoes;
    }
    // Nothing typed shows only when none of them echoes and none holds a line typed before.
    const bool allOff = std::all_of(terminals->begin(), terminals->end(), [](int index) {
        const std::optional<DeviceState> state = deviceState(index);
        return state && !state->echo && !state->lineWaiting;
    });
    return allOff ? TerminalEcho::echoOff : TerminalEcho::silent;
}

class EchoWatcher::Watch final : public TerminalEchoWatch {
public:
    explicit Watch(std::vector<int> terminals)
        : terminals_(std::move(terminals)), readings_(clock_.monotonicSeconds()) {
        for (int index : terminals_) {
            readers_.emplace_back(index);
        }
    }

    void sample() {
        std::lock_guard lock(mutex_);
        if (readings_.seen().abandoned) {
            return;
        }
        TerminalReading reading;
        const double now = clock_.monotonicSeconds();
        reading.readerAsleep =
            !readers_.empty() && std::all_of(readers_.begin(), readers_.end(),
                                             [&](ForegroundReader& r) { return r.asleep(now); });
        reading.quiet = !terminals_.empty();
        for (int index : terminals_) {
            const std::optional<DeviceState> state = deviceState(index);
            reading.unreadable = reading.unreadable || !state;
            reading.silent = reading.silent || (state && !state->echo);
            reading.lineWaiting = reading.lineWaiting || (state && state->lineWaiting);
            reading.readerMayRun = reading.readerMayRun || (state && state->readerMayRun);
            reading.quiet = reading.quiet && state && !state->echo && !state->lineWaiting;
        }
        reading.at = clock_.monotonicSeconds();
        if (const std::optional<double> last = readings_.seen().lastReading) {
            readings_.noteGap(*last, reading.at);
        }
        readings_.note(reading);
    }

    // Nobody reads it any more.
    void abandon() {
        std::lock_guard lock(mutex_);
        readings_.abandon();
    }

    void markEnd() override {
        sample(); // a silence before the end key counts against the line
        std::lock_guard lock(mutex_);
        readings_.markEnd();
    }

    void markHandOver() override {
        std::lock_guard lock(mutex_);
        readings_.markHandOver(clock_.monotonicSeconds());
    }

    TerminalEchoSeen seen() override {
        sample();
        std::lock_guard lock(mutex_);
        return readings_.seen();
    }

    std::optional<bool> quietThroughout(double from, double to) override {
        sample();
        std::lock_guard lock(mutex_);
        return readings_.quietThroughout(from, to);
    }

private:
    static inline const SystemClock clock_{};
    const std::vector<int> terminals_;
    std::mutex mutex_;
    TerminalReadings readings_;             // under mutex_
    std::vector<ForegroundReader> readers_; // under mutex_
};

EchoWatcher::~EchoWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& w : watches_) {
            if (auto watch = w.lock()) {
                watch->abandon();
            }
        }
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::shared_ptr<TerminalEchoWatch> EchoWatcher::watch(std::vector<int> terminals) {
    auto watch = std::make_shared<Watch>(std::move(terminals));
    watch->sample();
    {
        std::lock_guard lock(mutex_);
        watches_.push_back(watch);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_all();
    return watch;
}

void EchoWatcher::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::erase_if(watches_, [](const std::weak_ptr<Watch>& w) { return w.expired(); });
        if (watches_.empty()) {
            wake_.wait(lock, [this] { return stopping_ || !watches_.empty(); });
            continue;
        }
        std::vector<std::shared_ptr<Watch>> live;
        for (const auto& w : watches_) {
            if (auto strong = w.lock()) {
                live.push_back(std::move(strong));
            }
        }
        lock.unlock();
        for (const auto& w : live) {
            w->sample();
        }
        live.clear(); // let go before the wait: a watch dropped meanwhile ends here
        lock.lock();
        wake_.wait_for(lock, sampleInterval, [this] { return stopping_; });
    }
}

} // namespace kestro::platform::linux_x11
