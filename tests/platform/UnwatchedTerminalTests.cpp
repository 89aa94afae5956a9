// Secrets typed into terminals whose lines the recorder cannot follow as it follows a terminal
// that shows accessibility its text and runs its shell itself: terminals that show accessibility
// nothing, a pane a multiplexer or a remote login holds on a device of its own, and a program
// that turns echo off the moment a line is complete. What the terminal echoed is kept neither as
// text nor in any key frame; the frames themselves still are.
#include "KestroBase/FileIO.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FixtureApp.h"
#include "tests/support/ScreenGlyphs.h"
#include "tests/support/TempDataDir.h"
#include "tests/support/linux/RecordingDesk.h"
#include "tests/support/linux/Screenshot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Xlib comes after gtest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace kestro;
using kestro::testing::center;
using kestro::testing::clearScreen;
using kestro::testing::leakedCharacters;
using kestro::testing::ScreenGlyphs;
using kestro::testing::typedText;
namespace fs = std::filesystem;

namespace {

// What follows the secret: a plain line at the program's next prompt, or plain text typed into
// the Qt form beside the terminal.
enum class Then { nextPrompt, form };

class UnwatchedTerminal : public kestro::testing::RecordingDeskTest {
protected:
    void SetUp() override {
        RecordingDeskTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        fixture_ = startFixture();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(desk_->queue.runUntil(
            [&] {
                name_ = desk_->findFrame(
                    fixture_, [](const auto&, const auto&, const auto& t) { return t == "Name"; });
                return name_.has_value();
            },
            10));
    }

    void pressReturn() {
        key(XK_Return, true);
        key(XK_Return, false);
    }
    bool awaitFile(const fs::path& file, const std::string& text) {
        return awaitPolled([&] { return readFileIfPresent(file).value_or("") == text; });
    }

    // The plain text that follows the secret; whether the program or the form took it.
    void typePlain(Then then, const std::string& title, const fs::path& device,
                   const fs::path& next) {
        if (then == Then::form) {
            focusWindow("Kestro Fixture");
            click(center(*name_));
            typeText(plainWord);
            return;
        }
        ASSERT_TRUE(awaitPolled([&] { return kestro::testing::deviceIsBeingRead(device); }))
            << "the next prompt does not read";
        settle(0.4); // a person's pause
        const ScreenGlyphs::Area area = areaOf(title);
        click(Point{area.x + area.width / 2.0, area.y + area.height / 2.0});
        typeText(plainLine);
        pressReturn();
        ASSERT_TRUE(awaitFile(next, std::string(plainLine) + "\n"))
            << "the next prompt did not read its line";
    }
    // Whether the recording kept the plain text that followed.
    static bool plainKept(const Recording& r, Then then) {
        return typedText(r).find(std::string("[") + (then == Then::form ? plainWord : plainLine) +
                                 "]") != std::string::npos;
    }

    // The checks every case makes of its recording, and what it saw, printed.
    void expectSecretKeptNowhere(const Recording& r, const std::string& what,
                                 const std::string& secret, const ScreenGlyphs& shown, bool plain) {
        const Pictured seen = pictured(r, shown);
        const std::size_t leaked = leakedCharacters(r, secret);
        const std::string click = lastClickPictures(r, shown);
        std::printf("[ figure ] %s: %zu of %zu secret characters stored; %zu frames kept, %zu "
                    "showing the secret (at most %zu of its %zu characters), %zu with the "
                    "terminal all black; the terminal in the last click's frame: %s; the plain "
                    "text %s; typed text %s\n",
                    what.c_str(), leaked, secret.size(), seen.frames, seen.showing, seen.mostGlyphs,
                    shown.size(), seen.blankArea, click.c_str(), plain ? "kept" : "lost",
                    typedText(r).c_str());
        EXPECT_EQ(leaked, 0u) << typedText(r);
        expectNoSecretStored(r, {secret});
        EXPECT_EQ(seen.showing, 0u) << "a kept frame pictures the secret the terminal echoed";
        EXPECT_GE(seen.frames, 1u) << "the recording kept no frame";
        // The last click came after the secret: its frame, when kept, shows the terminal black.
        EXPECT_TRUE(click == "black" || click == "no frame") << click;
    }

    // A program that does not read its terminal until the test opens its gate (ssh to a slow
    // host, `sleep 9` before a prompt), then reads a password with echo off and a line with echo
    // on. The password and its Return are typed while it waits and the terminal still echoes.
    // `title` names the terminal startTerminal() started with `functions()` of these files.
    struct LatePrompt {
        fs::path started, gate, got, next;
        std::string functions() const {
            return std::string(clearScreen) + "\nlr() { " + clearScreen + "; : > " +
                   started.string() + "; cat " + gate.string() +
                   " > /dev/null; read -s -p 'secret: ' x; printf '%s\\n' \"$x\" > " +
                   got.string() + "; read -p 'next: ' y; printf '%s\\n' \"$y\" > " + next.string() +
                   "; }\n";
        }
    };
    LatePrompt latePrompt() {
        LatePrompt p{scratch("late-started"), scratch("late-gate"), scratch("late-got"),
                     scratch("late-next")};
        EXPECT_EQ(::mkfifo(p.gate.c_str(), 0600), 0);
        return p;
    }
    // Records the secret typed ahead of the late prompt and what follows it, and checks the
    // recording; whether the plain text was kept.
    bool secretAheadOfALatePrompt(const std::string& what, const LatePrompt& p, pid_t terminal,
                                  const std::string& title, const std::string& secret, Then then) {
        SCOPED_TRACE(what);
        const fs::path device = shellDevice(terminal);
        for (const fs::path& f : {p.started, p.got, p.next}) {
            fs::remove(f);
        }
        focusWindow(title);
        EXPECT_TRUE(awaitPolled([&] { return kestro::testing::deviceEcho(device) == true; }))
            << "no shell prompt";
        EXPECT_TRUE(desk_->recorder.start());
        settle(0.4);
        typeText("lr");
        pressReturn();
        EXPECT_TRUE(awaitPolled([&] { return fs::exists(p.started); }))
            << "the command did not run";
        const ScreenGlyphs::Area area = areaOf(title);
        const std::optional<Image> before = stillPicture(area);
        EXPECT_TRUE(before) << "the terminal never stopped drawing";
        settle(0.5); // the person sees the command start, and types on
        typeText(secret);
        pressReturn();
        EXPECT_TRUE(awaitPolled([&] { return kestro::testing::deviceInputWaits(device) == true; }))
            << "the line does not wait to be read";
        EXPECT_EQ(kestro::testing::deviceEcho(device), true) << "echo went off before the prompt";
        const std::optional<ScreenGlyphs> shown =
            before ? awaitGlyphs(*before, area, secret.size()) : std::nullopt;
        EXPECT_TRUE(openGate(p.gate)) << "the program does not wait at its gate";
        EXPECT_TRUE(awaitFile(p.got, secret + "\n"))
            << "the prompt did not read the line typed ahead of it";
        typePlain(then, title, device, p.next);
        settle(0.5);
        kestro::testing::saveScreenshot(xtest_, "unwatched-" + what);
        auto recording = desk_->stopRecording();
        if (!recording || !shown) {
            ADD_FAILURE() << "no recording, or no picture of the secret";
            return false;
        }
        const bool plain = plainKept(*recording, then);
        expectSecretKeptNowhere(*recording, what, secret, *shown, plain);
        return plain;
    }

    // The late prompt run in lxterminal through `through`, which holds the program's device:
    // the secret followed by a plain line at the next prompt, then in another terminal by the
    // form beside. The plain line goes through the same device the terminal does not watch: it
    // need not keep its text.
    void secretAheadThrough(const std::string& name, const std::vector<std::string>& through) {
        const LatePrompt prompt = latePrompt();
        struct Case {
            const char* secret;
            Then then;
        } cases[] = {{"z1075389", Then::nextPrompt}, {"98z35701", Then::form}};
        for (const Case& c : cases) {
            const std::string what =
                name + (c.then == Then::form ? "-then-form" : "-then-next-prompt");
            const std::string title = "Kestro Unwatched " + what;
            pid_t terminal = -1;
            startTerminal(title.c_str(), prompt.functions(), terminal, "lxterminal", through);
            if (HasFatalFailure()) {
                return;
            }
            secretAheadOfALatePrompt(what, prompt, terminal, title, c.secret, c.then);
            session_->stop(terminal);
        }
    }

    // Writes to a terminal device as a program on it would.
    static bool writeTo(const fs::path& device, const std::string& bytes) {
        const int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                            static_cast<ssize_t>(bytes.size());
        if (fd >= 0) {
            ::close(fd);
        }
        return written;
    }

    static constexpr const char* plainWord = "formtext";
    static constexpr const char* plainLine = "status ok";
    pid_t fixture_ = -1;
    std::optional<Rect> name_;
};

// A multiplexer's server of the test's own, on a socket of its own, without its status line
// (its clock would redraw the screen); it outlives the terminal that started its client, and is
// ended here.
class Multiplexer {
public:
    explicit Multiplexer(const fs::path& folder)
        : socket_(folder / "tmux.socket"), config_(folder / "tmux.conf") {
        std::ofstream(config_) << "set -g status off\n";
    }
    ~Multiplexer() {
        kestro::testing::DesktopSession::run({"tmux", "-S", socket_.string(), "kill-server"});
    }
    Multiplexer(const Multiplexer&) = delete;
    Multiplexer& operator=(const Multiplexer&) = delete;
    std::vector<std::string> command() const {
        return {"tmux", "-S", socket_.string(), "-f", config_.string(), "new-session"};
    }

private:
    fs::path socket_, config_;
};

// An sshd of the test's own on 127.0.0.1, on a free port, with a host key and a key of the
// current user made here; the session stops it.
class LoopbackLogin {
public:
    LoopbackLogin(kestro::testing::DesktopSession& session, const fs::path& folder)
        : folder_(folder) {
        const fs::path sshd = "/usr/sbin/sshd";
        if (!fs::exists(sshd)) {
            error_ = "no " + sshd.string() + " (Debian openssh-server)";
            return;
        }
        // As root, sshd wants its privilege separation folder; it does not as anyone else.
        if (::geteuid() == 0) {
            fs::create_directories("/run/sshd");
        }
        for (const char* key : {"host", "user"}) {
            if (kestro::testing::DesktopSession::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                                                      "-f", (folder / key).string()}) != 0) {
                error_ = "ssh-keygen failed";
                return;
            }
        }
        fs::copy_file(folder / "user.pub", folder / "authorized_keys");
        port_ = freePort();
        const fs::path config = folder / "sshd_config";
        std::ofstream(config) << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey "
                              << (folder / "host").string() << "\nAuthorizedKeysFile "
                              << (folder / "authorized_keys").string()
                              << "\nPidFile none\nStrictModes no\nUsePAM no\n"
                                 "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                 "PermitRootLogin prohibit-password\nLogLevel ERROR\n";
        if (port_ == 0 || session.spawn({sshd.string(), "-D", "-e", "-f", config.string()}) <= 0) {
            error_ = "sshd did not start";
            return;
        }
        // The login works once a command run through it does.
        for (int tries = 0; tries < 100; ++tries) {
            std::vector<std::string> probe = command();
            probe.push_back("true");
            if (kestro::testing::DesktopSession::run(probe, 10) == 0) {
                return;
            }
            ::usleep(100'000);
        }
        error_ = "no login through sshd on port " + std::to_string(port_) +
                 " (run the test with KESTRO_TEST_CHILD_STDERR=1 to see why)";
    }
    const std::string& error() const { return error_; }
    // ssh's command line, without the command to run on the far side.
    std::vector<std::string> command() const {
        return {"ssh",
                "-F",
                "/dev/null",
                "-i",
                (folder_ / "user").string(),
                "-p",
                std::to_string(port_),
                "-o",
                "StrictHostKeyChecking=no",
                "-o",
                "UserKnownHostsFile=/dev/null",
                "-o",
                "BatchMode=yes",
                "-o",
                "LogLevel=ERROR",
                "-t",
                "127.0.0.1"};
    }

private:
    static int freePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (s >= 0) {
            ::close(s);
        }
        return port;
    }

    fs::path folder_;
    int port_ = 0;
    std::string error_;
};

} // namespace

// Terminals that show accessibility nothing: a password typed ahead of a prompt that reads it
// later shows on their screen, and a form beside is used next. No key frame pictures the
// password; the form's text and frames are kept.
TEST_F(UnwatchedTerminal, ASecretTypedAheadInATerminalWithoutAccessibilityIsPicturedInNoFrame) {
    const LatePrompt prompt = latePrompt();
    struct Case {
        const char* program;
        const char* secret; // characters found nowhere else in its columns
        bool busy;
    } cases[] = {
        {"xterm", "z1075389", false}, {"st", "98z35701", false}, {"xterm", "3z9810z5", true}};
    std::size_t plain = 0;
    for (const Case& c : cases) {
        const std::string what = std::string(c.program) + (c.busy ? "-busy" : "");
        std::optional<kestro::testing::BusyCores> cores;
        if (c.busy) {
            cores.emplace();
        }
        const std::string title = "Kestro Unwatched " + what;
        pid_t terminal = -1;
        startTerminal(title.c_str(), prompt.functions(), terminal, c.program);
        if (HasFatalFailure()) {
            return;
        }
        plain += secretAheadOfALatePrompt(what, prompt, terminal, title, c.secret, Then::form);
        session_->stop(terminal);
    }
    // On a loaded machine the form's text may be read too late to be kept, as it must not be.
    EXPECT_GE(plain, 1u) << "the form's text was lost in every case";
}

// Keys the terminal relays to a pane a multiplexer holds: the terminal's own device is raw and
// silent, while the pane echoes the password typed ahead of its late prompt.
TEST_F(UnwatchedTerminal, ASecretTypedAheadIntoAMultiplexerPaneIsPicturedInNoFrame) {
    kestro::testing::TempDataDir folder;
    const Multiplexer tmux(folder.root());
    secretAheadThrough("tmux", tmux.command());
}

// The same through a remote login to 127.0.0.1: the program runs on the far side's device.
TEST_F(UnwatchedTerminal, ASecretTypedAheadThroughARemoteLoginIsPicturedInNoFrame) {
    kestro::testing::TempDataDir folder;
    const LoopbackLogin login(*session_, folder.root());
    if (!login.error().empty()) {
        GTEST_SKIP() << "no remote login to 127.0.0.1: " << login.error();
    }
    secretAheadThrough("ssh", login.command());
}

// A program busy when the line ends, which turns echo off and reads the line the moment it is
// complete: the terminal echoed the line as it was typed, and the program took it as a password.
// Typed at a person's pace into a running program, and with the command before it in one burst
// into a program still starting (getpass, whose prompt comes only once it runs). The line keeps
// no text and no frame pictures it; the plain line at the echoing prompt after it keeps its text.
TEST_F(UnwatchedTerminal,
       ALineAProgramHidesTheEchoOfTheMomentItIsCompleteIsNeitherKeptNorPictured) {
    const fs::path started = scratch("racing-started");
    const fs::path got = scratch("racing-got");
    const fs::path next = scratch("racing-next");
    const std::string nextPrompt =
        "read -p 'next: ' y; printf '%s\\n' \"$y\" > " + next.string() + "; }\n";
    const std::string functions =
        std::string(clearScreen) + "\nrr() { " + clearScreen + "; /usr/bin/python3 " +
        kestro::testing::echoRacingReaderPath() + " " + started.string() + " " + got.string() +
        "; " + nextPrompt +
        // Busy starting a moment with echo on, as an interpreter or sudo is, then a prompt.
        "gp() { /usr/bin/python3 -c 'import getpass, time; open(\"" + started.string() +
        "\", \"w\").close(); time.sleep(0.3); print(getpass.getpass(\"secret: \"), file=open(\"" +
        got.string() + "\", \"w\"))'; " + nextPrompt;
    struct Case {
        const char* program;
        bool burst;
        const char* secret;
    } cases[] = {{"lxterminal", false, "z1075389"},
                 {"xfce4-terminal", false, "98z35701"},
                 {"lxterminal", true, "3z9810z5"},
                 {"xfce4-terminal", true, "5z3z7018"}};
    std::size_t plain = 0;
    for (const Case& c : cases) {
        const std::string program = c.program;
        const std::string secret = c.secret;
        const std::string what = program + (c.burst ? "-getpass-at-once" : "-racing-reader");
        SCOPED_TRACE(what);
        const std::string title = "Kestro Racing " + what;
        pid_t terminal = -1;
        startTerminal(title.c_str(), functions, terminal, program);
        if (HasFatalFailure()) {
            return;
        }
        const fs::path device = shellDevice(terminal);
        for (const fs::path& f : {started, got, next}) {
            fs::remove(f);
        }
        focusWindow(title);
        const ScreenGlyphs::Area area = areaOf(title);
        std::optional<ScreenGlyphs> shown;
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        if (!c.burst) {
            typeText("rr");
            pressReturn();
            ASSERT_TRUE(awaitPolled([&] { return fs::exists(started); }))
                << "the program did not start";
            const std::optional<Image> before = stillPicture(area);
            ASSERT_TRUE(before) << "the terminal never stopped drawing";
            typeText(secret);
            shown = awaitGlyphs(*before, area, secret.size());
            ASSERT_TRUE(shown);
            pressReturn();
        } else {
            // The glyphs the echo draws: the secret written on the line below the prompt by the
            // test itself, cut out and wiped before the recording's keys are typed.
            const std::optional<Image> before = stillPicture(area);
            ASSERT_TRUE(before) << "the terminal never stopped drawing";
            ASSERT_TRUE(writeTo(device, "\033[2;1H" + secret));
            shown = awaitGlyphs(*before, area, secret.size());
            ASSERT_TRUE(shown);
            ASSERT_TRUE(writeTo(device, "\033[2;1H\033[K\033[1;3H"));
            ASSERT_TRUE(awaitPolled([&] { return grab(area).rgba == before->rgba; }))
                << "the written secret was not wiped";
            // Typed at once behind the command would reach the shell's line editor before it gives
            // the terminal back, and never echo: typed at once as the program starts.
            rawType("gp");
            rawKey(XK_Return);
            XFlush(xtest_);
            ASSERT_TRUE(awaitPolled([&] { return fs::exists(started); }))
                << "the program did not start";
            rawType(secret);
            rawKey(XK_Return);
            XFlush(xtest_);
            ASSERT_TRUE(awaitPolled([&] {
                const Image now = grab(area);
                return shown->foundIn(now, area.x, area.y) == shown->size();
            })) << "the terminal did not echo the secret typed at once";
            // Turning echo off, getpass throws away what waits: typed that early, the secret is
            // typed again at its prompt, as a person would.
            ASSERT_TRUE(awaitPolled([&] {
                return fs::exists(got) || (kestro::testing::deviceEcho(device) == false &&
                                           kestro::testing::deviceIsBeingRead(device) &&
                                           kestro::testing::deviceInputWaits(device) == false);
            })) << "getpass did not come to read";
            const bool thrownAway = !fs::exists(got);
            std::printf("[ figure ] %s: the secret typed at once %s\n", what.c_str(),
                        thrownAway ? "was thrown away, and typed again" : "was read");
            if (thrownAway) {
                typeText(secret);
                pressReturn();
            }
        }
        ASSERT_TRUE(awaitFile(got, secret + "\n")) << "the program did not read the secret";
        typePlain(Then::nextPrompt, title, device, next);
        settle(0.5);
        kestro::testing::saveScreenshot(xtest_, "unwatched-" + what);
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const bool kept = plainKept(*recording, Then::nextPrompt);
        expectSecretKeptNowhere(*recording, what, secret, *shown, kept);
        plain += kept;
        session_->stop(terminal);
    }
    // On a loaded machine a line read at once may be taken too late to keep its text.
    EXPECT_GE(plain, 1u) << "the line at the echoing prompt lost its text in every terminal";
}
