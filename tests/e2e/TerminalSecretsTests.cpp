// Passwords typed into a terminal: accessibility reports the terminal as an ordinary text area at
// a password prompt too, so what is kept follows the echo of its terminal device. A password
// from a sudo-like prompt and from `read -s` goes nowhere; a command typed with echo on is kept.

#include "tests/support/ChildProcess.h"
#include "tests/support/ScreenGlyphs.h"
#include "tests/support/e2e/EndToEndTest.h"

#include "KestroBase/FileIO.h"
#include "KestroBase/Image.h"
#include "KestroCore/Json.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace kestro::testing::e2e;
using kestro::Image;
using kestro::ImageError;
using kestro::testing::ScreenGlyphs;
namespace ImageCodec = kestro::ImageCodec;
namespace fs = std::filesystem;
namespace json = kestro::json;

namespace {

constexpr const char* apiKey = "sk-e2e-terminal";
constexpr const char* title = "Kestro Terminal";
constexpr int rounds = 2;
constexpr int promptsPerRound = 5;

std::string draft() {
    json::Value d = {{"name", "Run a command"},
                     {"trigger", "run"},
                     {"summary", "Runs a command in a terminal."},
                     {"mode", "agentic"},
                     {"app_scope", json::Value::array()},
                     {"parameters", json::Value::array()},
                     {"plan",
                      {{{"index", 0},
                        {"intent", "Type the command"},
                        {"action", "keystroke"},
                        {"is_destructive", false}}}}};
    return d.dump();
}

class TerminalSecrets : public EndToEndTest {
protected:
    // Whether a window of the terminal has the keyboard.
    bool focused(pid_t terminal) {
        for (unsigned long w = x().focusWindow(); w != 0; w = x().parentOf(w)) {
            if (x().windowPid(w) == terminal) {
                return true;
            }
        }
        return false;
    }
    // A click on the terminal's screen, below its menu bar, where neither Kestro's window (grown
    // once a skill arrives) nor the pill's tip (at its lower right) lies; where the window
    // manager does not give it the keyboard for that, asked as a task bar asks.
    bool focus(const XWindow& window, pid_t terminal) {
        const auto main = mainWindow();
        int px = window.centreX(), py = window.centreY();
        if (main && px >= main->x && px < main->x + main->width && py >= main->y &&
            py < main->y + main->height) {
            px = window.x + 60;
            py = window.y + 60;
        }
        x().click(px, py);
        if (waitFor([&] { return focused(terminal); }, 5)) {
            return true;
        }
        Display* d = x().display();
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window.id;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager or task bar
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(d);
        return waitFor([&] { return focused(terminal); }, 10);
    }
};

TEST_F(TerminalSecrets, PasswordsTypedWhileTheTerminalDoesNotEchoAreKeptNowhere) {
    setApiKey(apiKey);
    std::vector<kestro::testing::LocalServer::Reply> replies;
    for (int i = 0; i < rounds; ++i) {
        replies.push_back({200, ModelStandIn::draftReply(draft())});
    }
    model().script(replies);

    // A shell that reads lines as the terminal gives them (no line editor, which would draw
    // the line itself with echo off), and a `sudo` that asks for a password as sudo does:
    // echo off, one line read.
    const fs::path rc = data_.home() / "terminal-rc";
    {
        std::ofstream out(rc);
        out << "PS1='$ '\n"
               "sudo() { python3 -c 'import getpass; getpass.getpass(\"[sudo] password for "
               "ada: \")'; }\n";
    }
    KestroProcess& kestro = startKestro();
    ASSERT_TRUE(waitForHotkeys()) << "Kestro's hotkeys did not start";
    // Started after Kestro, so that it lies over Kestro's main window.
    const pid_t terminal =
        desk().session().spawn({"lxterminal", "--no-remote", "-t", title, "--geometry=90x24", "-e",
                                "bash --noediting --rcfile " + rc.string() + " -i"});
    ASSERT_GT(terminal, 0);
    std::optional<XWindow> window;
    ASSERT_TRUE(waitFor([&] { return (window = x().findOne(title, terminal)).has_value(); }, 30))
        << "the terminal did not show";
    ASSERT_TRUE(waitFor([&] { return kestro::testing::shellEcho(terminal) == true; }, 30))
        << "no shell with echo on in the terminal";

    auto terminalFocused = [&] { return focused(terminal); };
    auto focusTerminal = [&] { return focus(*window, terminal); };
    std::vector<std::string> passwords, commands;
    auto atPrompt = [&](bool echo) {
        return waitFor([&] { return kestro::testing::shellEcho(terminal) == echo; }, 20);
    };
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(focusTerminal())
            << "the terminal did not take the keyboard: " << x().windowPid(x().focusWindow())
            << (screenshot("terminal-secrets-focus"), "");
        ASSERT_TRUE(doubleTapUntilFrames(expectedFrames())) << "no recording in round " << round;
        settle(300);

        if (!terminalFocused()) {
            ASSERT_TRUE(focusTerminal()) << "the terminal lost the keyboard as recording began";
        }
        const std::string command = "echo plain-words-" + std::to_string(round);
        commands.push_back(command);
        x().type(command);
        // Typed at once with its Return, a command is not kept on a machine too busy to show
        // whether its keys were echoed; a person sees it on the screen before the Return.
        ASSERT_TRUE(kestro.caughtUp(20)) << "Kestro never caught up with the typing:\n"
                                         << kestro.threads();
        x().tap("Return");
        for (int i = 0; i < promptsPerRound; ++i) {
            const std::string tag = std::to_string(round) + "x" + std::to_string(i);
            // As a person does: the password once the prompt shows, Return at once after it.
            for (const char* asking : {"sudo true", "read -s answer"}) {
                ASSERT_TRUE(atPrompt(true)) << "round " << round << ": no shell prompt";
                if (!terminalFocused()) {
                    ASSERT_TRUE(focusTerminal())
                        << "the terminal lost the keyboard to " << x().windowPid(x().focusWindow())
                        << " (Kestro " << kestro.pid() << ")"
                        << (screenshot("terminal-secrets-lost"), "");
                }
                x().type(asking);
                x().tap("Return");
                ASSERT_TRUE(atPrompt(false)) << asking << ": echo never went off"
                                             << (screenshot("terminal-secrets-prompt"), "");
                const std::string password =
                    std::string(asking[0] == 's' ? "Sud0-" : "R3ad-") + tag + "-Qz";
                passwords.push_back(password);
                x().type(password);
                x().tap("Return");
            }
        }
        ASSERT_TRUE(atPrompt(true));
        screenshot("terminal-secrets-" + std::to_string(round));
        const std::size_t from = kestro.log().size();
        x().doubleTapControl();
        ASSERT_TRUE(kestro.waitForLog("Kestro: synthesized skill", 90, from))
            << "round " << round << " was not synthesized";
        // The main window grows to hold the new row, and may come to the front.
        EXPECT_TRUE(waitFor(
            [&] {
                const auto w = mainWindow();
                return w && w->width == 820 && w->height == 600;
            },
            10));
    }
    ASSERT_EQ(passwords.size(), static_cast<std::size_t>(2 * rounds * promptsPerRound));

    // Stored nowhere, sent never; the commands typed with echo on are kept and sent.
    int stored = 0, sent = 0;
    for (const std::string& password : passwords) {
        const auto files = filesContaining(password);
        stored += files.empty() ? 0 : 1;
        EXPECT_TRUE(files.empty()) << password << " in " << files.front();
        for (const auto& r : model().received()) {
            sent += r.body.find(password) != std::string::npos ? 1 : 0;
        }
    }
    // Nor any part of one (a run split by a late reading of the echo): base64 has no "-".
    for (const auto& r : model().received()) {
        for (const char* part : {"Sud0", "R3ad", "-Qz"}) {
            EXPECT_EQ(r.body.find(part), std::string::npos) << part;
        }
    }
    for (const auto& folder : folders("recordings")) {
        std::ifstream in(support() / "recordings" / folder / "recording.json");
        std::ostringstream text;
        text << in.rdbuf();
        const std::string recording = text.str();
        for (const char* part : {"Sud0", "R3ad", "-Qz"}) {
            const std::size_t at = recording.find(part);
            EXPECT_EQ(at, std::string::npos) << part << " in " << folder << ":\n"
                                             << recording.substr(at > 600 ? at - 600 : 0, 700);
        }
    }
    std::printf("[ figure ] passwords typed in the terminal: %zu; stored %d, sent %d\n",
                passwords.size(), stored, sent);
    ASSERT_EQ(model().received().size(), static_cast<std::size_t>(rounds));
    for (int round = 0; round < rounds; ++round) {
        EXPECT_FALSE(filesContaining("\"" + commands[round] + "\"").empty()) << commands[round];
        EXPECT_NE(model().received()[round].body.find("Type \\\"" + commands[round] + "\\\""),
                  std::string::npos)
            << model().received()[round].body.substr(0, 4000);
    }
}

// A password typed ahead of a prompt that shows only later (ssh to a slow host), its line still
// waiting to be read (its Return typed) or still being typed, and a click on the terminal
// meanwhile, whose frame would picture it. Kestro killed then leaves no file that pictures the
// password or holds its text.
TEST_F(TerminalSecrets, AKillWhileASecretTypedAheadOfItsPromptWaitsLeavesNoPictureOfIt) {
    setApiKey(apiKey);
    const fs::path started = data_.root() / "late-started";
    const fs::path gate = data_.root() / "late-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The program sleeps at its gate, a named pipe it reads to its end, before its prompt. The
    // screen is cleared and the cursor hidden, so that the line is all that changes on it.
    const fs::path rc = data_.home() / "late-rc";
    {
        const std::string clear = "printf '\\033[H\\033[2J\\033[?25l'";
        std::ofstream out(rc);
        out << "PS1='$ '\n"
            << clear << "\nlr() { " << clear << "; : > " << started.string() << "; cat "
            << gate.string() << " > /dev/null; read -s -p 'secret: ' x; }\n";
    }
    struct Case {
        const char* what;
        bool ended;         // its Return typed
        const char* secret; // characters found nowhere else in its columns
    } cases[] = {{"its Return typed", true, "z1075389"},
                 {"its Return not yet typed", false, "9z813z05"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string secret = c.secret;
        const std::string lateTitle = std::string("Kestro Late Prompt, ") + c.what;
        std::set<fs::path> earlier;
        for (const fs::path& file : allFiles()) {
            earlier.insert(file);
        }
        fs::remove(started);
        KestroProcess& kestro = startKestro();
        ASSERT_TRUE(waitForHotkeys()) << "Kestro's hotkeys did not start";
        const pid_t terminal = desk().session().spawn(
            {"lxterminal", "--no-remote", "-t", lateTitle, "--geometry=80x20", "-e",
             "bash --noediting --rcfile " + rc.string() + " -i"});
        ASSERT_GT(terminal, 0);
        std::optional<XWindow> window;
        ASSERT_TRUE(
            waitFor([&] { return (window = x().findOne(lateTitle, terminal)).has_value(); }, 30))
            << "the terminal did not show";
        ASSERT_TRUE(waitFor([&] { return kestro::testing::shellEcho(terminal) == true; }, 30))
            << "no shell with echo on in the terminal";
        // Clear of the recording's border, which moves, and of the pill and its tip.
        XMoveWindow(x().display(), window->id, 300, 250);
        XFlush(x().display());
        ASSERT_TRUE(waitFor(
            [&] {
                window = x().findOne(lateTitle, terminal);
                return window && std::abs(window->x - 300) < 40 && std::abs(window->y - 250) < 60;
            },
            10))
            << "the terminal did not move";
        ASSERT_TRUE(focus(*window, terminal)) << "the terminal did not take the keyboard";
        ASSERT_TRUE(doubleTapUntilFrames(expectedFrames())) << "no recording";
        settle(300);
        if (!focused(terminal)) {
            ASSERT_TRUE(focus(*window, terminal)) << "the terminal lost the keyboard";
        }
        x().type("lr");
        ASSERT_TRUE(kestro.caughtUp(20)) << "Kestro never caught up with the typing";
        x().tap("Return");
        ASSERT_TRUE(waitFor([&] { return fs::exists(started); }, 20)) << "the command did not run";

        const ScreenGlyphs::Area area{window->x, window->y, window->width, window->height};
        const auto grab = [&] { return x().grab(area.x, area.y, area.width, area.height); };
        // The terminal once it has drawn the cleared screen: the same in two pictures.
        Image before = grab();
        ASSERT_TRUE(waitFor(
            [&] {
                settle(100);
                Image now = grab();
                const bool still = now.rgba == before.rgba;
                before = std::move(now);
                return still;
            },
            10))
            << "the terminal never stopped drawing";
        x().type(secret);
        if (c.ended) {
            x().tap("Return");
            ASSERT_TRUE(
                waitFor([&] { return kestro::testing::terminalInputWaits(terminal) == true; }, 20))
                << "the line does not wait to be read";
        }
        std::optional<ScreenGlyphs> shown;
        std::string error;
        ASSERT_TRUE(waitFor(
            [&] {
                return (shown = ScreenGlyphs::cut(before, grab(), area, secret.size(), &error))
                    .has_value();
            },
            10))
            << "the secret's glyphs could not be cut from the screen: " << error
            << (saveScreenshot(before, "kill-while-a-line-waits-before"), "");
        ASSERT_TRUE(kestro::testing::shellEcho(terminal) == true) << "echo went off";

        // Key frames on disk so far, in every recording's folder.
        const auto framesOnDisk = [&] {
            std::size_t n = 0;
            for (const fs::path& file : allFiles()) {
                n += file.parent_path().filename() == "frames" && file.extension() == ".png";
            }
            return n;
        };
        ASSERT_TRUE(kestro.caughtUp(20)) << "Kestro never caught up with the typing";
        const std::size_t framesBefore = framesOnDisk();
        x().click(window->centreX(), window->centreY());
        // Its frame may be written, or held back; either way it is taken by the time it would be.
        const bool written = waitFor([&] { return framesOnDisk() > framesBefore; }, 5);
        ASSERT_TRUE(kestro.caughtUp(20)) << "Kestro never caught up with the click";
        ASSERT_TRUE(!c.ended || kestro::testing::terminalInputWaits(terminal) == true)
            << "the line was read before the kill";
        screenshot(std::string("kill-while-a-line-waits-") + (c.ended ? "ended" : "open"));
        ASSERT_EQ(::kill(kestro.pid(), SIGKILL), 0);
        ASSERT_TRUE(kestro.wait(10)) << "Kestro did not die";

        std::size_t files = 0, pictures = 0, frames = 0, showing = 0, mostGlyphs = 0, holding = 0,
                    black = 0;
        for (const fs::path& file : allFiles()) {
            if (earlier.contains(file)) {
                continue;
            }
            ++files;
            const std::string bytes =
                kestro::readFileIfPresent(file, std::size_t{1} << 30).value_or("");
            if (bytes.find(secret) != std::string::npos) {
                ++holding;
                ADD_FAILURE() << "the secret's text in " << file;
            }
            std::optional<Image> image;
            try {
                image = ImageCodec::decodePNG(bytes);
            } catch (const ImageError&) {
                continue; // not a picture
            }
            ++pictures;
            frames += file.parent_path().filename() == "frames";
            std::size_t found = 0;
            for (const UserDesktop::Monitor& m : desk().monitors()) {
                if (m.width == image->width && m.height == image->height) {
                    found = std::max(found, shown->foundIn(*image, m.x, m.y));
                    black += m.x <= area.x && area.x < m.x + m.width &&
                             !shown->areaShowsAnything(*image, m.x, m.y);
                }
            }
            showing += found > 0;
            mostGlyphs = std::max(mostGlyphs, found);
            EXPECT_EQ(found, 0u) << file << " pictures the secret";
        }
        std::printf("[ figure ] killed while a secret typed ahead waits, %s: the click's frame %s "
                    "before the kill; %zu files left, %zu pictures (%zu key frames), %zu showing "
                    "the secret (at most %zu of its %zu characters), %zu with the terminal black, "
                    "%zu holding its text\n",
                    c.what, written ? "written" : "not written", files, pictures, frames, showing,
                    mostGlyphs, shown->size(), black, holding);
        desk().stop(terminal);
    }
}

} // namespace
