#pragma once

#include "KestroCore/Recording.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/ScreenGlyphs.h"
#include "tests/support/linux/DeskDriver.h"

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {

// How much of the secret the recording's typed text holds: its letters found in order.
std::size_t leakedCharacters(const Recording& r, const std::string& secret);
// The recording's typed runs, each in brackets.
std::string typedText(const Recording& r);

inline Point center(const Rect& r) {
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

// The rc lines that clear a terminal's screen and hide its cursor, so that what a line typed
// next draws is all that changes on it.
inline constexpr const char* clearScreen = "printf '\\033[H\\033[2J\\033[?25l'";

// A private desktop with accessibility, the recorder on its Linux services, and what a test
// drives and reads it with: XTest input, terminals, pictures of the screen and of the recording's
// key frames.
class RecordingDeskTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The Qt fixture form at 100,100 (400 x 300), once its window and accessibility tree are up.
    pid_t startFixture();

    std::optional<platform::linux_x11::TopLevel> window(const std::string& title);
    // Without a window manager the test hands the keyboard to a window itself.
    void focusWindow(const std::string& title);
    void sync();
    void settle(double seconds = 0.02);
    // Input through XTest, each step given time to arrive; steps are more than the key-frame
    // gap apart so that each action gets its frame.
    void move(Point p);
    void button(unsigned b, bool down);
    void click(Point p);
    void key(unsigned long sym, bool down);
    void typeText(const std::string& letters);
    // Input the way a fast script gives it: no pause between the steps, one flush at the end.
    void rawClick(Point p);
    void rawKey(unsigned long sym);
    void rawType(const std::string& letters);
    // No password byte in any file of the recording, nor the password spread over its typed
    // runs (its letters in order across the runs' text).
    void expectNoSecretStored(const Recording& r, const std::vector<std::string>& secrets);
    // Whether a line typed into the terminal waits for its shell's job to read it, within 20 s.
    bool terminalLineWaits(pid_t terminal);
    // Whether the terminal's shell comes to echo or not, within 20 s.
    bool terminalEchoIs(pid_t terminal, bool on);
    // A window's rectangle on the screen.
    ScreenGlyphs::Area areaOf(const std::string& title);
    Image grab(const ScreenGlyphs::Area& a);
    // The area once it has finished drawing: the same in two pictures a moment apart.
    std::optional<Image> stillPicture(const ScreenGlyphs::Area& a);
    // Clears the terminal's screen as a program on it would, by writing to its device, so that
    // nothing a round before left there shows in this round's frames.
    void clearTerminal(pid_t terminal, const std::string& title);
    // The glyphs of a line drawn into the area since `before`, once `count` of them show (any
    // number for 0).
    std::optional<ScreenGlyphs> awaitGlyphs(const Image& before, const ScreenGlyphs::Area& a,
                                            std::size_t count);
    // The recording's kept frames that show glyphs of `line`, and the most glyphs one shows.
    struct Pictured {
        std::size_t frames = 0, showing = 0, mostGlyphs = 0;
        std::size_t blankArea = 0; // frames whose area of the glyphs is all black
    };
    Pictured pictured(const Recording& r, const ScreenGlyphs& line);
    // How the recording's last click pictures the glyphs' area: "black" (all black, and a
    // redacted region covers it), "shown", or "no frame".
    std::string lastClickPictures(const Recording& r, const ScreenGlyphs& line);
    // Opens the gate a program waits at (a named pipe it reads to its end), once it waits there.
    bool openGate(const std::filesystem::path& gate);
    // A real terminal running an interactive bash without line editing (the terminal's own echo
    // shows what is typed) that reads `functions` at its start, placed clear of the other
    // windows, its shell at its prompt with echo on.
    // In lxterminal, or with `program` "xfce4-terminal", "xterm" or "st" in that terminal (the
    // last two show accessibility nothing). With `through`, the terminal runs that command line
    // and the shell after it, as a multiplexer or a remote login runs it on a device of its own.
    void startTerminal(const char* title, const std::string& functions, pid_t& terminal,
                       const std::string& program = "lxterminal",
                       const std::vector<std::string>& through = {});
    // The terminal device the shell of a terminal startTerminal() started reads.
    std::filesystem::path shellDevice(pid_t terminal) const;
    // A path of this test's own, removed when it ends.
    std::filesystem::path scratch(const std::string& name);
    // Runs the main loop until `done`, looked at between short turns: what it reads (a file, a
    // terminal's modes) wakes no main loop.
    bool awaitPolled(const std::function<bool()>& done, double seconds = 20);

    std::unique_ptr<DesktopSession> session_;
    std::vector<std::filesystem::path> scratch_;
    std::map<pid_t, std::filesystem::path> shellDevices_;
    std::unique_ptr<DeskDriver> driver_;
    platform::linux_x11::XConnection* x_ = nullptr;
    Display* xtest_ = nullptr;
    LinuxDesk* desk_ = nullptr;
};

} // namespace kestro::testing
