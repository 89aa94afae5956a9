#include "tests/support/linux/RecordingDesk.h"

#include "KestroBase/FileIO.h"
#include "KestroBase/Image.h"
#include "KestroCore/Paths.h"
#include "KestroCore/RecordingStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FixtureApp.h"
#include "tests/support/linux/Screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string_view>

// Xlib comes after gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestro::testing {

namespace x11 = platform::linux_x11;
namespace fs = std::filesystem;

std::size_t leakedCharacters(const Recording& r, const std::string& secret) {
    std::size_t at = 0;
    for (const ActionEvent& e : r.events) {
        for (char c : e.typedText.value_or("")) {
            if (at < secret.size() && c == secret[at]) {
                ++at;
            }
        }
    }
    return at;
}

std::string typedText(const Recording& r) {
    std::string typed;
    for (const ActionEvent& e : r.events) {
        if (e.typedText) {
            typed += "[" + *e.typedText + "]";
        }
    }
    return typed;
}

void RecordingDeskTest::SetUp() {
    session_ = std::make_unique<DesktopSession>(DesktopSession::Options{.accessibility = true});
    ASSERT_TRUE(session_->ok()) << session_->error();
    driver_ = std::make_unique<DeskDriver>(session_->display());
    ASSERT_EQ(driver_->error(), "");
    x_ = driver_->x.get();
    xtest_ = driver_->xtest;
    desk_ = driver_->desk.get();
}

pid_t RecordingDeskTest::startFixture() {
    const pid_t fixture = session_->spawn({fixtureAppPath(), "--window-rect", "100,100,400,300"});
    EXPECT_TRUE(desk_->awaitApplication(fixture)) << "the fixture has no accessibility tree";
    EXPECT_TRUE(desk_->queue.runUntil([&] { return window(fixtureWindowTitle).has_value(); }, 10));
    return fixture;
}

void RecordingDeskTest::TearDown() {
    driver_.reset();
    session_.reset();
    for (const fs::path& path : scratch_) {
        fs::remove(path);
    }
}

std::optional<x11::TopLevel> RecordingDeskTest::window(const std::string& title) {
    return driver_->window(title);
}

void RecordingDeskTest::focusWindow(const std::string& title) {
    if (auto w = window(title)) {
        xcb_set_input_focus(x_->xcb(), XCB_INPUT_FOCUS_POINTER_ROOT, w->window, XCB_CURRENT_TIME);
        sync();
    }
}

void RecordingDeskTest::sync() {
    free(xcb_get_input_focus_reply(x_->xcb(), xcb_get_input_focus(x_->xcb()), nullptr));
    settle(0.2);
}

void RecordingDeskTest::settle(double seconds) {
    desk_->queue.runFor(seconds);
}

void RecordingDeskTest::move(Point p) {
    XTestFakeMotionEvent(xtest_, 0, static_cast<int>(p.x), static_cast<int>(p.y), CurrentTime);
    XFlush(xtest_);
    settle(0.02);
}

void RecordingDeskTest::button(unsigned b, bool down) {
    XTestFakeButtonEvent(xtest_, b, down ? True : False, CurrentTime);
    XFlush(xtest_);
    settle(0.02);
}

void RecordingDeskTest::click(Point p) {
    move(p);
    button(1, true);
    button(1, false);
    settle(0.4);
}

void RecordingDeskTest::key(KeySym sym, bool down) {
    XTestFakeKeyEvent(xtest_, XKeysymToKeycode(xtest_, sym), down ? True : False, CurrentTime);
    XFlush(xtest_);
    settle(0.01);
}

void RecordingDeskTest::typeText(const std::string& letters) {
    for (char c : letters) {
        const KeySym sym = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
        key(sym, true);
        key(sym, false);
    }
    settle(0.4);
}

void RecordingDeskTest::rawClick(Point p) {
    XTestFakeMotionEvent(xtest_, 0, static_cast<int>(p.x), static_cast<int>(p.y), CurrentTime);
    XTestFakeButtonEvent(xtest_, 1, True, CurrentTime);
    XTestFakeButtonEvent(xtest_, 1, False, CurrentTime);
}

void RecordingDeskTest::rawKey(KeySym sym) {
    XTestFakeKeyEvent(xtest_, XKeysymToKeycode(xtest_, sym), True, CurrentTime);
    XTestFakeKeyEvent(xtest_, XKeysymToKeycode(xtest_, sym), False, CurrentTime);
}

void RecordingDeskTest::rawType(const std::string& letters) {
    for (char c : letters) {
        rawKey(XStringToKeysym(std::string(1, c).c_str()));
    }
}

void RecordingDeskTest::expectNoSecretStored(const Recording& r,
                                             const std::vector<std::string>& secrets) {
    std::string typed;
    for (const ActionEvent& e : r.events) {
        typed += e.typedText.value_or("");
    }
    for (const std::string& secret : secrets) {
        std::size_t at = 0;
        for (char c : typed) {
            if (at < secret.size() && c == secret[at]) {
                ++at;
            }
        }
        EXPECT_LT(at, secret.size()) << secret << " spread over the typed text " << typed;
        for (const auto& entry : fs::recursive_directory_iterator(Paths::recording(r.id))) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos)
                    << secret << " in " << entry.path();
            }
        }
    }
}

bool RecordingDeskTest::terminalLineWaits(pid_t terminal) {
    return awaitPolled([&] { return terminalInputWaits(terminal) == true; });
}

bool RecordingDeskTest::terminalEchoIs(pid_t terminal, bool on) {
    return awaitPolled([&] { return shellEcho(terminal) == on; });
}

ScreenGlyphs::Area RecordingDeskTest::areaOf(const std::string& title) {
    const std::optional<x11::TopLevel> w = window(title);
    return w ? ScreenGlyphs::Area{w->x, w->y, w->width, w->height} : ScreenGlyphs::Area{};
}

Image RecordingDeskTest::grab(const ScreenGlyphs::Area& a) {
    return grabScreen(xtest_, a.x, a.y, a.width, a.height);
}

std::optional<Image> RecordingDeskTest::stillPicture(const ScreenGlyphs::Area& a) {
    Image last = grab(a);
    std::optional<Image> still;
    awaitPolled(
        [&] {
            settle(0.1);
            Image now = grab(a);
            if (now.rgba == last.rgba) {
                still = std::move(now);
                return true;
            }
            last = std::move(now);
            return false;
        },
        10);
    return still;
}

void RecordingDeskTest::clearTerminal(pid_t terminal, const std::string& title) {
    for (pid_t child : childrenOf(terminal)) {
        std::error_code error;
        const fs::path device = fs::read_symlink("/proc/" + std::to_string(child) + "/fd/0", error);
        if (error || device.string().rfind("/dev/pts/", 0) != 0) {
            continue;
        }
        const int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << device;
        const std::string_view clear = "\033[H\033[2J";
        EXPECT_EQ(::write(fd, clear.data(), clear.size()), static_cast<ssize_t>(clear.size()));
        ::close(fd);
        EXPECT_TRUE(stillPicture(areaOf(title))) << "the terminal never stopped drawing";
        return;
    }
    ADD_FAILURE() << "no terminal device to clear";
}

std::optional<ScreenGlyphs> RecordingDeskTest::awaitGlyphs(const Image& before,
                                                           const ScreenGlyphs::Area& a,
                                                           std::size_t count) {
    std::string error;
    std::optional<ScreenGlyphs> glyphs;
    awaitPolled(
        [&] {
            glyphs = ScreenGlyphs::cut(before, grab(a), a, count, &error);
            return glyphs.has_value();
        },
        10);
    if (!glyphs) {
        ADD_FAILURE() << "the line's glyphs could not be cut from the screen: " << error;
    }
    return glyphs;
}

RecordingDeskTest::Pictured RecordingDeskTest::pictured(const Recording& r,
                                                        const ScreenGlyphs& line) {
    Pictured seen;
    const RecordingStore store;
    for (const FrameRef& f : r.frames) {
        const std::optional<Image> image =
            ImageCodec::readPNG(store.frameURL(r.id, f.relativePath));
        EXPECT_TRUE(image) << f.relativePath;
        if (!image) {
            continue;
        }
        Point origin{0, 0};
        for (const DisplayInfo& d : r.displays) {
            origin = d.id == f.displayID ? d.frame.origin : origin;
        }
        const int ox = static_cast<int>(origin.x), oy = static_cast<int>(origin.y);
        const std::size_t found = line.foundIn(*image, ox, oy);
        ++seen.frames;
        seen.showing += found > 0;
        seen.mostGlyphs = std::max(seen.mostGlyphs, found);
        seen.blankArea += !line.areaShowsAnything(*image, ox, oy);
    }
    return seen;
}

std::string RecordingDeskTest::lastClickPictures(const Recording& r, const ScreenGlyphs& line) {
    const ActionEvent* clicked = nullptr;
    for (const ActionEvent& e : r.events) {
        clicked = e.type == ActionType::click ? &e : clicked;
    }
    if (!clicked || !clicked->frameIndex ||
        *clicked->frameIndex >= static_cast<std::int64_t>(r.frames.size())) {
        return "no frame";
    }
    const FrameRef& f = r.frames[static_cast<std::size_t>(*clicked->frameIndex)];
    const std::optional<Image> image =
        ImageCodec::readPNG(RecordingStore().frameURL(r.id, f.relativePath));
    if (!image) {
        return "no frame";
    }
    if (line.areaShowsAnything(*image)) {
        return "shown";
    }
    const ScreenGlyphs::Area& a = line.area();
    const bool listed =
        std::any_of(f.redactedRegions.begin(), f.redactedRegions.end(), [&](const Rect& region) {
            return region.origin.x <= a.x + 1 && region.origin.y <= a.y + 1 &&
                   region.origin.x + region.size.width >= a.x + a.width - 1 &&
                   region.origin.y + region.size.height >= a.y + a.height - 1;
        });
    return listed ? "black" : "black, not listed as redacted";
}

bool RecordingDeskTest::openGate(const fs::path& gate) {
    return awaitPolled([&] {
        const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    });
}

void RecordingDeskTest::startTerminal(const char* title, const std::string& functions,
                                      pid_t& terminal, const std::string& program,
                                      const std::vector<std::string>& through) {
    const fs::path rc = scratch("rc");
    const fs::path told = scratch("tty");
    {
        std::ofstream out(rc);
        out << "PS1='$ '\ntty > " << told.string() << "\n" << functions;
    }
    std::vector<std::string> shell = through;
    shell.insert(shell.end(), {"bash", "--noediting", "--rcfile", rc.string(), "-i"});
    std::string line;
    for (const std::string& word : shell) {
        line += (line.empty() ? "" : " ") + word;
    }
    std::vector<std::string> argv;
    const bool accessible = program == "lxterminal" || program == "xfce4-terminal";
    if (program == "xfce4-terminal") {
        argv = {program, "--disable-server", "-T", title, "--geometry=80x20", "-e", line};
    } else if (program == "lxterminal") {
        argv = {program, "--no-remote", "-t", title, "--geometry=80x20", "-e", line};
    } else if (program == "xterm") {
        argv = {program, "-T", title, "-geometry", "80x20", "-fa", "DejaVu Sans Mono",
                "-fs",   "11", "-e"};
        argv.insert(argv.end(), shell.begin(), shell.end());
    } else {
        argv = {program, "-t", title, "-g", "80x20", "-f", "DejaVu Sans Mono:size=11", "-e"};
        argv.insert(argv.end(), shell.begin(), shell.end());
    }
    terminal = session_->spawn(argv);
    ASSERT_GT(terminal, 0);
    if (accessible) {
        ASSERT_TRUE(desk_->awaitApplication(terminal)) << "the terminal has no accessibility tree";
    }
    fs::path device;
    ASSERT_TRUE(awaitPolled(
        [&] {
            device = readFileIfPresent(told).value_or("");
            while (!device.empty() && device.string().back() == '\n') {
                device = device.string().substr(0, device.string().size() - 1);
            }
            return window(title).has_value() && !device.empty() && deviceEcho(device) == true;
        },
        30))
        << "no shell with echo on in the terminal";
    shellDevices_[terminal] = device;
    if (auto w = window(title)) {
        const std::uint32_t place[] = {600, 450};
        xcb_configure_window(x_->xcb(), w->window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             place);
        sync();
    }
}

fs::path RecordingDeskTest::shellDevice(pid_t terminal) const {
    const auto found = shellDevices_.find(terminal);
    return found == shellDevices_.end() ? fs::path() : found->second;
}

fs::path RecordingDeskTest::scratch(const std::string& name) {
    scratch_.push_back(fs::temp_directory_path() /
                       ("kestro-" + name + "-" + std::to_string(getpid())));
    fs::remove(scratch_.back());
    return scratch_.back();
}

bool RecordingDeskTest::awaitPolled(const std::function<bool()>& done, double seconds) {
    for (int turns = static_cast<int>(seconds / 0.02); turns > 0; --turns) {
        if (done()) {
            return true;
        }
        settle(0.02);
    }
    return done();
}

} // namespace kestro::testing
