// A demonstration recorded on a private desktop through the real backends: XTest input into
// the Qt fixture, zenity's password prompt and a GTK window standing for a terminal pane, then
// the saved recording folder checked.
#include "KestroBase/FileIO.h"
#include "KestroBase/Image.h"
#include "KestroCore/Paths.h"
#include "KestroCore/RecordingStore.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/FixtureApp.h"
#include "tests/support/ScreenGlyphs.h"
#include "tests/support/TempDataDir.h"
#include "tests/support/linux/DeskDriver.h"
#include "tests/support/linux/LinuxDesk.h"
#include "tests/support/linux/RecordingDesk.h"
#include "tests/support/linux/Screenshot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Xlib comes after gtest.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

using namespace kestro;
using kestro::testing::center;
using kestro::testing::clearScreen;
using kestro::testing::DeskDriver;
using kestro::testing::DesktopSession;
using kestro::testing::leakedCharacters;
using kestro::testing::LinuxDesk;
using kestro::testing::ScreenGlyphs;
using kestro::testing::typedText;
namespace x11 = platform::linux_x11;
namespace fs = std::filesystem;

namespace {

constexpr const char* fixturePassword = "s3cretpw";
constexpr const char* zenityPassword = "zpass9wd";

// Rounds on a quiet machine, then as many with every processor kept busy.
constexpr int burstRounds = 5;

// A keyboard layout set on the display while this lives; Xvfb's own (us) afterwards.
class KeyboardLayout {
public:
    KeyboardLayout(std::string display, const std::string& layout) : display_(std::move(display)) {
        ok_ = DesktopSession::run({"setxkbmap", "-display", display_, layout}) == 0;
    }
    ~KeyboardLayout() { DesktopSession::run({"setxkbmap", "-display", display_, "us"}); }
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    bool ok() const { return ok_; }

private:
    std::string display_;
    bool ok_ = false;
};

// A client of the test's own that owns CLIPBOARD with a text, as an application the text was
// copied from; it hands the text to whoever pastes it, from a thread of its own, while it lives.
class ClipboardOwner {
public:
    ClipboardOwner(const std::string& display, std::string text) : text_(std::move(text)) {
        d_ = x11::openDisplay(display.c_str());
        if (!d_) {
            return;
        }
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        texts_ = {XInternAtom(d_, "UTF8_STRING", False), XA_STRING,
                  XInternAtom(d_, "text/plain;charset=utf-8", False),
                  XInternAtom(d_, "text/plain", False)};
        XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
        owned_ = XGetSelectionOwner(d_, clipboard_) == window_;
        XFlush(d_);
        serving_ = std::thread([this] { serve(); });
    }
    ~ClipboardOwner() {
        stop_ = true;
        if (serving_.joinable()) {
            serving_.join();
        }
        if (d_) {
            x11::closeDisplay(d_);
        }
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;
    bool ok() const { return owned_; }

private:
    void serve() {
        while (!stop_) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == SelectionRequest) {
                    answer(e.xselectionrequest);
                }
            }
            pollfd readable{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&readable, 1, 20);
        }
    }
    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property != None ? request.property : request.target;
        if (request.target == targets_) {
            std::vector<Atom> offered = {targets_};
            offered.insert(offered.end(), texts_.begin(), texts_.end());
            XChangeProperty(d_, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()),
                            static_cast<int>(offered.size()));
        } else if (std::find(texts_.begin(), texts_.end(), request.target) != texts_.end()) {
            XChangeProperty(d_, request.requestor, reply.property, request.target, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
        } else {
            reply.property = None;
        }
        XSendEvent(d_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(d_);
    }

    std::string text_;
    Display* d_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None, targets_ = None;
    std::vector<Atom> texts_;
    bool owned_ = false;
    std::atomic<bool> stop_ = false;
    std::thread serving_;
};

// A key of the display's layout that gives a symbol, with AltGr held or not.
struct LayoutKey {
    unsigned keycode = 0;
    bool altGr = false;
};

struct LayoutKeys {
    std::vector<LayoutKey> keys;
    unsigned levelShift = 0; // AltGr's own key
};

// Where the layout has these symbols, on a key's first or third level, and the key of the
// level-3 shift; nothing when one is missing. Read on a connection of its own, which has not
// cached the layout before.
std::optional<LayoutKeys> layoutKeys(const std::string& display, const std::vector<KeySym>& syms) {
    Display* d = x11::openDisplay(display.c_str());
    if (!d) {
        return std::nullopt;
    }
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(d, &minKeycode, &maxKeycode);
    auto find = [&](KeySym sym) -> std::optional<LayoutKey> {
        for (int level : {0, 2}) {
            for (int k = minKeycode; k <= maxKeycode; ++k) {
                if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(k), 0, level) == sym) {
                    return LayoutKey{static_cast<unsigned>(k), level == 2};
                }
            }
        }
        return std::nullopt;
    };
    std::optional<LayoutKeys> result;
    const std::optional<LayoutKey> levelShift = find(XK_ISO_Level3_Shift);
    std::vector<LayoutKey> keys;
    for (KeySym sym : syms) {
        if (auto k = find(sym)) {
            keys.push_back(*k);
        }
    }
    if (levelShift && !levelShift->altGr && keys.size() == syms.size()) {
        result = LayoutKeys{std::move(keys), levelShift->keycode};
    }
    x11::closeDisplay(d);
    return result;
}

class RecordingEndToEnd : public kestro::testing::RecordingDeskTest {
protected:
    void SetUp() override {
        RecordingDeskTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        zenity_ = session_->spawn({"zenity", "--password", "--title", "Kestro Zenity"});
        fixture_ = startFixture();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(desk_->awaitApplication(zenity_)) << "zenity has no accessibility tree";
        ASSERT_TRUE(desk_->queue.runUntil([&] { return window("Kestro Zenity").has_value(); }, 10));
        // Zenity opens at the origin; put it beside the fixture.
        if (auto w = window("Kestro Zenity")) {
            const std::uint32_t place[] = {1200, 100};
            xcb_configure_window(x_->xcb(), w->window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                 place);
            sync();
        }
    }

    // Keys typed by another client while the recorder runs, the way a password manager types
    // them: the first one, and at once the rest, faster than the recorder handles the first.
    void typeFromAnotherClient(const std::string& letters, bool thenReturn) {
        std::atomic<bool> done = false;
        std::thread typist([&, display = session_->display()] {
            Display* d = x11::openDisplay(display.c_str());
            auto tap = [d](KeySym sym) {
                XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
                XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
                XFlush(d);
            };
            if (d) {
                for (std::size_t i = 0; i < letters.size(); ++i) {
                    tap(XStringToKeysym(letters.substr(i, 1).c_str()));
                    if (i == 0) {
                        XSync(d, False);
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                if (thenReturn) {
                    tap(XK_Return);
                }
                XSync(d, False);
                x11::closeDisplay(d);
            }
            done = true;
        });
        desk_->queue.runUntil([&] { return done.load(); }, 20);
        typist.join();
    }

    std::optional<Rect> frameTitled(int pid, const std::string& title) {
        return desk_->findFrame(
            pid, [&](const auto&, const auto&, const auto& t) { return t == title; });
    }
    std::optional<Rect> secureFrame(int pid) {
        return desk_->findFrame(pid, [](const auto&, const auto& subrole, const auto&) {
            return subrole == "AXSecureTextField";
        });
    }

    // Runs `round` burstRounds times on a quiet machine, then as many times with every processor
    // kept busy; a fatal failure ends the rounds.
    void inRounds(const std::function<void(bool busy, int round)>& round) {
        for (bool busy : {false, true}) {
            std::optional<kestro::testing::BusyCores> cores;
            if (busy) {
                cores.emplace();
            }
            for (int r = 0; r < burstRounds && !HasFatalFailure(); ++r) {
                round(busy, r);
            }
        }
    }
    // A secret typed or pasted ahead of a password prompt that shows only later, in both
    // terminals.
    void secretAheadOfALatePrompt(bool pasted);

    // A sign-in form filled as a password manager fills it: its name field clicked, then the
    // name, Tab, the password, Tab and Return typed at once, with no pause between the keys. The
    // application moves the focus as it takes the Tabs, well before the recorder handles the
    // keys when the machine is busy.
    void fillFormInBursts(const std::string& form, const std::string& title, Rect nameField) {
        const std::vector<std::string> secrets = {"qx7vnzkw", "wj4mrtyp", "hg2dfslc", "zt8kqvnm",
                                                  "pf3wxjhr"};
        std::size_t plain = 0;
        inRounds([&](bool busy, int round) {
            const std::string& secret = secrets[static_cast<std::size_t>(round)];
            focusWindow(title);
            ASSERT_TRUE(desk_->recorder.start());
            settle(0.4);
            click(center(nameField));
            rawType("bob");
            rawKey(XK_Tab);
            rawType(secret);
            rawKey(XK_Tab);
            rawKey(XK_Return);
            XFlush(xtest_);
            settle(busy ? 1.5 : 0.8);
            if (round == 0) {
                kestro::testing::saveScreenshot(
                    xtest_, "burst-" + std::string(form == "Qt" ? "qt" : "gtk3") +
                                (busy ? "-busy" : "-quiet"));
            }
            auto recording = desk_->stopRecording();
            ASSERT_TRUE(recording);
            const std::size_t leaked = leakedCharacters(*recording, secret);
            std::printf("[ figure ] %s, %s, round %d: %zu of %zu password characters "
                        "stored; typed text %s\n",
                        form.c_str(), busy ? "every core busy" : "quiet", round + 1, leaked,
                        secret.size(), typedText(*recording).c_str());
            EXPECT_EQ(leaked, 0u) << form << (busy ? " busy" : " quiet") << " round " << round + 1
                                  << ": " << typedText(*recording);
            expectNoSecretStored(*recording, {secret});
            for (const ActionEvent& e : recording->events) {
                plain += e.typedText == "bob";
            }
        });
        // Typed at once, the name itself may be read after the Tab behind it: it need not be
        // kept, and mostly is not.
        std::printf("[ figure ] %s: the name kept in %zu of %d rounds\n", form.c_str(), plain,
                    2 * burstRounds);
    }

    // The GTK 3 sign-in form, titled "Kestro GTK 3 Form"; `name` gets its plain field.
    void openGtk3Form(std::optional<Rect>& name) {
        const pid_t form = session_->spawn(
            {"/usr/bin/python3", kestro::testing::gtk3SignInPath(), "Kestro GTK 3 Form"});
        ASSERT_TRUE(desk_->awaitApplication(form)) << "the GTK 3 form has no accessibility tree";
        ASSERT_TRUE(
            desk_->queue.runUntil([&] { return window("Kestro GTK 3 Form").has_value(); }, 10));
        ASSERT_TRUE(desk_->queue.runUntil(
            [&] {
                name =
                    desk_->findFrame(form, [](const auto& role, const auto& subrole, const auto&) {
                        return role == "AXTextField" && subrole != "AXSecureTextField";
                    });
                return name.has_value();
            },
            10));
    }

    void typeSecretsIntoAGrab(const std::string& form, const std::string& title, Rect nameField);

    pid_t fixture_ = -1, zenity_ = -1;
};

} // namespace

TEST_F(RecordingEndToEnd, ADemonstrationIsRecordedAndSavedWithoutItsPasswords) {
    const auto name = frameTitled(fixture_, "Name");
    const auto password = secureFrame(fixture_);
    const auto notes = frameTitled(fixture_, "Notes");
    const auto zenityField = secureFrame(zenity_);
    ASSERT_TRUE(name && password && notes && zenityField);

    focusWindow("Kestro Fixture");
    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    click(center(*name));
    typeText("world");
    click(center(*password));
    typeText(fixturePassword);
    key(XK_Return, true);
    key(XK_Return, false);
    settle(0.4);
    move(center(*notes));
    for (int i = 0; i < 3; ++i) {
        button(5, true); // scroll down
        button(5, false);
    }
    settle(0.4);
    // A drag across the notes.
    move(Point{notes->origin.x + 10, notes->origin.y + 10});
    button(1, true);
    for (int i = 1; i <= 5; ++i) {
        move(Point{notes->origin.x + 10 + 12.0 * i, notes->origin.y + 10 + 4.0 * i});
    }
    button(1, false);
    settle(0.4);
    key(XK_Control_L, true);
    key(XK_c, true);
    key(XK_c, false);
    key(XK_Control_L, false);
    settle(0.4);
    // Zenity's password prompt, another application.
    focusWindow("Kestro Zenity");
    click(center(*zenityField));
    typeText(zenityPassword);

    auto recording = desk_->stopRecording();
    ASSERT_TRUE(recording);
    const Recording& r = *recording;

    std::vector<std::string> kinds;
    for (const ActionEvent& e : r.events) {
        std::string kind(rawValue(e.type));
        if (e.typedText) {
            kind.append(":").append(*e.typedText);
        }
        if (e.keyCode) {
            kind.append("#").append(std::to_string(*e.keyCode));
        }
        kinds.push_back(std::move(kind));
    }
    const std::vector<std::string> expected = {
        "click", "keystroke:world", "click", "keystroke", "keystroke#36", "scroll",
        "drag",  "keystroke#8",     "click", "keystroke"};
    ASSERT_EQ(kinds, expected);

    const ActionEvent& nameClick = r.events[0];
    ASSERT_TRUE(nameClick.target);
    EXPECT_EQ(nameClick.target->axRole, "AXTextField");
    EXPECT_FALSE(nameClick.target->isSecure);
    EXPECT_EQ(r.events[1].target->axTitle, "Name");
    for (std::size_t secure : {3u, 9u}) {
        ASSERT_TRUE(r.events[secure].target) << secure;
        EXPECT_EQ(r.events[secure].target->axSubrole, "AXSecureTextField") << secure;
        EXPECT_TRUE(r.events[secure].target->isSecure) << secure;
        EXPECT_FALSE(r.events[secure].typedText) << secure;
    }
    EXPECT_EQ(r.events[2].target->axSubrole, "AXSecureTextField");
    EXPECT_TRUE(r.events[5].scrollDelta);
    EXPECT_LT(r.events[5].scrollDelta->height, 0);
    EXPECT_TRUE(r.events[6].endLocation);
    EXPECT_TRUE(*r.events[7].modifierFlags & 0x40000);
    EXPECT_EQ(r.events[8].target->appBundleID, r.events[9].target->appBundleID);

    // One application context per application, fixture first.
    ASSERT_EQ(r.appContexts.size(), 2u);
    EXPECT_EQ(r.appContexts[0].bundleID, nameClick.target->appBundleID);
    EXPECT_EQ(r.appContexts[1].bundleID, r.events[8].target->appBundleID);
    EXPECT_NE(r.appContexts[0].bundleID, r.appContexts[1].bundleID);

    // Key frames: PNGs of the display's size, redacted pixels black.
    ASSERT_GE(r.frames.size(), 5u);
    const RecordingStore store;
    bool sawRedaction = false;
    for (const FrameRef& f : r.frames) {
        SCOPED_TRACE(f.relativePath);
        EXPECT_EQ(f.pixelSize, (Size{1920, 1080}));
        auto image = ImageCodec::readPNG(store.frameURL(r.id, f.relativePath));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 1920);
        EXPECT_EQ(image->height, 1080);
        for (const Rect& region : f.redactedRegions) {
            sawRedaction = true;
            for (double fx : {0.02, 0.5, 0.98}) {
                for (double fy : {0.05, 0.5, 0.95}) {
                    const int px = static_cast<int>(region.origin.x + region.size.width * fx);
                    const int py = static_cast<int>(region.origin.y + region.size.height * fy);
                    const std::uint8_t* p = image->pixel(px, py);
                    EXPECT_EQ(p[0] + p[1] + p[2], 0) << px << "," << py;
                }
            }
        }
    }
    EXPECT_TRUE(sawRedaction);
    for (const ActionEvent& e : r.events) {
        if (e.frameIndex) {
            EXPECT_LT(*e.frameIndex, static_cast<std::int64_t>(r.frames.size()));
        }
    }

    // The saved folder matches and holds neither password anywhere.
    auto stored = store.load(r.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->events.size(), r.events.size());
    for (const auto& entry : fs::recursive_directory_iterator(Paths::recording(r.id))) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string bytes = readFile(entry.path());
        for (const char* secret : {fixturePassword, zenityPassword}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
        }
    }
}

TEST_F(RecordingEndToEnd, PasswordsTypedAtOnceAfterAClickOrTabAreNotStored) {
    const auto name = frameTitled(fixture_, "Name");
    const auto password = secureFrame(fixture_);
    ASSERT_TRUE(name && password);
    focusWindow("Kestro Fixture");
    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    const std::vector<std::string> secrets = {"qx7vbnzk", "wj4mrtyp", "hg2dfslc"};
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        click(center(*name));
        typeText("ok");
        // The password field and its password at once, as fast as a script types.
        if (i % 2 == 0) {
            rawClick(center(*password));
        } else {
            rawKey(XK_Tab);
        }
        rawType(secrets[i]);
        XFlush(xtest_);
        settle(0.6);
    }
    auto recording = desk_->stopRecording();
    ASSERT_TRUE(recording);
    expectNoSecretStored(*recording, secrets);
    // The plain text still is, at least once: on a loaded machine a slow answer keeps a run out,
    // as it must.
    std::size_t plain = 0;
    for (const ActionEvent& e : recording->events) {
        plain += e.typedText == "ok";
    }
    EXPECT_GE(plain, 1u);
}

TEST_F(RecordingEndToEnd, PasswordsTypedIntoAPausedApplicationAreNotStored) {
    const auto name = frameTitled(fixture_, "Name");
    const auto password = secureFrame(fixture_);
    ASSERT_TRUE(name && password);
    focusWindow("Kestro Fixture");
    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    click(center(*name));
    typeText("ok");
    // Paused around the click on its password field ...
    ::kill(fixture_, SIGSTOP);
    click(center(*password));
    ::kill(fixture_, SIGCONT);
    typeText("pk8zrmqt");
    key(XK_Return, true);
    key(XK_Return, false);
    settle(0.4);
    // ... and while the password is typed.
    click(center(*password));
    typeText("zv");
    ::kill(fixture_, SIGSTOP);
    typeText("3nl");
    settle(0.5);
    ::kill(fixture_, SIGCONT);
    typeText("wq");
    settle(0.4);
    auto recording = desk_->stopRecording();
    ASSERT_TRUE(recording);
    expectNoSecretStored(*recording, {"pk8zrmqt", "zv3nlwq"});
}

// An editor's terminal pane: accessibility shows a plain entry, and the pseudo-terminal behind it
// is held by a helper process the editor started, at a password prompt. Typed slowly and at once,
// the password is kept nowhere.
TEST_F(RecordingEndToEnd, PasswordsTypedIntoATerminalPaneHeldByAHelperAreNotStored) {
    kestro::testing::TempDataDir scratch;
    const fs::path report = scratch.root() / "pane.txt";
    const std::string title = "Kestro Terminal Pane";
    const pid_t pane = session_->spawn(
        {"/usr/bin/python3", kestro::testing::gtk3TerminalPanePath(), title, report.string()});
    ASSERT_GT(pane, 0);
    ASSERT_TRUE(desk_->awaitApplication(pane, 30)) << "the pane has no accessibility tree";
    const auto told = [&] { return readFileIfPresent(report).value_or(""); };
    // What the pane tells comes in a file, which wakes no main loop: looked at between turns.
    const auto awaitTold = [&](const std::string& line, double seconds) {
        for (int turns = static_cast<int>(seconds / 0.05); turns > 0; --turns) {
            if (told() == line + "\n") {
                return true;
            }
            settle(0.05);
        }
        return false;
    };
    ASSERT_TRUE(awaitTold("ready", 30)) << "the pane's prompt did not turn echo off: " << told();
    ASSERT_TRUE(desk_->queue.runUntil([&] { return window(title).has_value(); }, 10));
    focusWindow(title);
    kestro::testing::saveScreenshot(xtest_, "terminal-pane");

    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    const std::vector<std::string> secrets = {"kv8wqzrt", "jm3xplfd"};
    typeText(secrets[0]);
    rawType(secrets[1]);
    XFlush(xtest_);
    const std::string all = "received " + std::to_string(secrets[0].size() + secrets[1].size());
    EXPECT_TRUE(awaitTold(all, 10)) << "the keys did not reach the pane: " << told();
    settle(0.4);
    auto recording = desk_->stopRecording();
    session_->stop(pane);
    ASSERT_TRUE(recording);
    expectNoSecretStored(*recording, secrets);
    std::size_t keystrokes = 0;
    for (const ActionEvent& e : recording->events) {
        keystrokes += e.type == ActionType::keystroke;
    }
    EXPECT_GE(keystrokes, 1u) << "the typing was not recorded";
}

TEST_F(RecordingEndToEnd, APasswordTypedAtOnceWithTheTabsAroundItInAQtFormIsNotStored) {
    const auto name = frameTitled(fixture_, "Name");
    ASSERT_TRUE(name);
    fillFormInBursts("Qt", "Kestro Fixture", *name);
}

TEST_F(RecordingEndToEnd, APasswordTypedAtOnceWithTheTabsAroundItInAGtk3FormIsNotStored) {
    std::optional<Rect> name;
    openGtk3Form(name);
    ASSERT_TRUE(name);
    fillFormInBursts("GTK 3", "Kestro GTK 3 Form", *name);
}

// A password prompt in a real terminal (the `read -s` of bash, Python's getpass), the password
// and its Return typed at once: the prompt may have its line and turn echo back on before the
// recorder handles the first key.
TEST_F(RecordingEndToEnd, APasswordTypedAtOnceAtATerminalPromptIsNotStored) {
    const char* title = "Kestro Burst Terminal";
    pid_t terminal = -1;
    startTerminal(
        title,
        "rs() { read -s answer; }\n"
        "gp() { /usr/bin/python3 -c 'import getpass; getpass.getpass(\"Password: \")'; }\n",
        terminal);
    if (HasFatalFailure()) {
        return;
    }
    auto echoIs = [&](bool on) { return terminalEchoIs(terminal, on); };
    const std::vector<std::string> secrets = {"73019248", "58204613", "91837402", "26481590",
                                              "40592837"};
    std::size_t commandsKept = 0;
    inRounds([&](bool busy, int round) {
        const std::string& secret = secrets[static_cast<std::size_t>(round)];
        const std::string prompt = round % 2 == 0 ? "rs" : "gp";
        focusWindow(title);
        ASSERT_TRUE(echoIs(true)) << "round " << round + 1 << ": no shell prompt";
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        typeText(prompt);
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(echoIs(false)) << prompt << ": echo never went off";
        typeFromAnotherClient(secret, true);
        ASSERT_TRUE(echoIs(true)) << prompt << ": echo never came back";
        settle(busy ? 1.0 : 0.5);
        if (round == 0) {
            kestro::testing::saveScreenshot(xtest_,
                                            busy ? "burst-terminal-busy" : "burst-terminal-quiet");
        }
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const std::size_t leaked = leakedCharacters(*recording, secret);
        std::printf("[ figure ] terminal (%s), %s, round %d: %zu of %zu password characters "
                    "stored; typed text %s\n",
                    prompt == "rs" ? "read -s" : "getpass", busy ? "every core busy" : "quiet",
                    round + 1, leaked, secret.size(), typedText(*recording).c_str());
        EXPECT_EQ(leaked, 0u) << (busy ? "busy" : "quiet") << " round " << round + 1 << ": "
                              << typedText(*recording);
        expectNoSecretStored(*recording, {secret});
        for (const ActionEvent& e : recording->events) {
            commandsKept += e.typedText == prompt;
        }
    });
    // The command typed key by key with echo on is kept, at least on the quiet machine.
    std::printf("[ figure ] terminal: the command kept in %zu of %d rounds\n", commandsKept,
                2 * burstRounds);
    EXPECT_GE(commandsKept, 1u);
}

// A plain field has the focus and its name is typed into it; then another client takes the whole
// keyboard and reads a secret, at an ordinary pace and at once. The field keeps its focus
// throughout, as far as its toolkit tells.
void RecordingEndToEnd::typeSecretsIntoAGrab(const std::string& form, const std::string& title,
                                             Rect nameField) {
    const std::vector<std::string> secrets = {"qx7vnzkw", "wj4mrtyp", "hg2dfslc",
                                              "zt8kqvnm", "pf3wxjhr", "mc6bnqlw"};
    struct Round {
        bool locker; // else a launcher's password prompt
        bool burst;
        bool busy;
    } rounds[] = {
        {true, false, false}, {false, false, false}, {true, true, false},
        {false, true, false}, {true, true, true},    {false, true, true},
    };
    std::size_t namesKept = 0;
    for (std::size_t i = 0; i < std::size(rounds); ++i) {
        const Round& round = rounds[i];
        const std::string& secret = secrets[i];
        const std::string what = form + ", " +
                                 (round.locker ? "screen locker" : "password prompt") +
                                 (round.burst ? ", typed at once" : ", typed at an ordinary pace") +
                                 (round.busy ? ", every core busy" : "");
        SCOPED_TRACE(what);
        std::optional<kestro::testing::BusyCores> cores;
        if (round.busy) {
            cores.emplace();
        }
        focusWindow(title);
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        click(center(nameField));
        typeText("bob");
        const fs::path report = scratch("grabber-" + std::to_string(i));
        const pid_t grabber =
            session_->spawn({kestro::testing::keyboardGrabberPath(),
                             round.locker ? "locker" : "prompt", report.string()});
        ASSERT_GT(grabber, 0);
        const auto told = [&](const std::string& line, double seconds) {
            return awaitPolled(
                [&] {
                    return readFileIfPresent(report).value_or("").find(line) != std::string::npos;
                },
                seconds);
        };
        ASSERT_TRUE(told("grabbed\n", 30)) << "the keyboard could not be grabbed";
        if (round.burst) {
            rawType(secret);
            rawKey(XK_Return);
            XFlush(xtest_);
        } else {
            typeText(secret);
            key(XK_Return, true);
            key(XK_Return, false);
        }
        EXPECT_TRUE(told("read " + secret + "\n", 30))
            << "the grab did not take the keys: " << readFileIfPresent(report).value_or("");
        session_->stop(grabber);
        settle(round.busy ? 1.5 : 0.8);
        if (i == 0) {
            kestro::testing::saveScreenshot(xtest_,
                                            "grab-" + std::string(form == "Qt" ? "qt" : "gtk3"));
        }
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const std::size_t leaked = leakedCharacters(*recording, secret);
        std::printf("[ figure ] %s: %zu of %zu secret characters stored; typed text %s\n",
                    what.c_str(), leaked, secret.size(), typedText(*recording).c_str());
        EXPECT_EQ(leaked, 0u) << typedText(*recording);
        expectNoSecretStored(*recording, {secret});
        bool kept = false;
        for (const ActionEvent& e : recording->events) {
            kept = kept || e.typedText == "bob";
        }
        namesKept += kept;
        // Typed at an ordinary pace before the grab, the name is the field's.
        if (!round.busy) {
            EXPECT_TRUE(kept) << "the name typed before the grab was lost: "
                              << typedText(*recording);
        }
    }
    std::printf("[ figure ] %s: the name typed before the grab kept in %zu of %zu rounds\n",
                form.c_str(), namesKept, std::size(rounds));
}

TEST_F(RecordingEndToEnd, KeysAnotherClientsKeyboardGrabTakesOverAQtFieldAreNotStored) {
    const auto name = frameTitled(fixture_, "Name");
    ASSERT_TRUE(name);
    typeSecretsIntoAGrab("Qt", "Kestro Fixture", *name);
}

TEST_F(RecordingEndToEnd, KeysAnotherClientsKeyboardGrabTakesOverAGtk3FieldAreNotStored) {
    std::optional<Rect> name;
    openGtk3Form(name);
    ASSERT_TRUE(name);
    typeSecretsIntoAGrab("GTK 3", "Kestro GTK 3 Form", *name);
}

// A password prompt of another client holds the keyboard; its field is scrolled on and its OK
// button clicked. Its secure field cannot be searched, so neither is pictured; the click into the
// application after the prompt is.
TEST_F(RecordingEndToEnd, PressesAndScrollsIntoAnotherClientsKeyboardGrabTakeNoFrame) {
    const auto name = frameTitled(fixture_, "Name");
    ASSERT_TRUE(name);
    const std::string secret = "vk5rqzmd";
    focusWindow("Kestro Fixture");
    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    const fs::path report = scratch("grabber-click");
    const pid_t grabber =
        session_->spawn({kestro::testing::keyboardGrabberPath(), "prompt", report.string()});
    ASSERT_GT(grabber, 0);
    const auto told = [&](const std::string& line) {
        return awaitPolled(
            [&] { return readFileIfPresent(report).value_or("").find(line) != std::string::npos; });
    };
    ASSERT_TRUE(told("grabbed\n")) << "the keyboard could not be grabbed";
    const auto promptPoint = [&](const std::string& part) -> std::optional<Point> {
        std::istringstream lines(readFileIfPresent(report).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string word;
            double x = 0, y = 0;
            if (words >> word >> x >> y && word == part) {
                return Point{x, y};
            }
        }
        return std::nullopt;
    };
    const std::optional<Point> field = promptPoint("field");
    const std::optional<Point> ok = promptPoint("button");
    ASSERT_TRUE(field && ok) << readFileIfPresent(report).value_or("");

    typeText(secret);
    move(*field);
    button(5, true); // scroll down
    button(5, false);
    settle(0.4);
    kestro::testing::saveScreenshot(xtest_, "grab-prompt-click");
    click(*ok);
    EXPECT_TRUE(told("read " + secret + "\n"))
        << "the prompt did not take the click: " << readFileIfPresent(report).value_or("");
    session_->stop(grabber);
    click(center(*name));
    auto recording = desk_->stopRecording();
    ASSERT_TRUE(recording);
    const Recording& r = *recording;

    // Pointer events are recorded at whole pixels.
    const auto at = [](const ActionEvent& e, ActionType type, Point p) {
        return e.type == type && e.location && std::abs(e.location->x - p.x) < 1 &&
               std::abs(e.location->y - p.y) < 1;
    };
    const ActionEvent* scroll = nullptr;
    const ActionEvent* okClick = nullptr;
    const ActionEvent* nameClick = nullptr;
    for (const ActionEvent& e : r.events) {
        scroll = at(e, ActionType::scroll, *field) ? &e : scroll;
        okClick = at(e, ActionType::click, *ok) ? &e : okClick;
        nameClick = at(e, ActionType::click, center(*name)) ? &e : nameClick;
    }
    ASSERT_TRUE(scroll && okClick && nameClick) << r.events.size() << " events";
    EXPECT_FALSE(scroll->frameIndex) << "the prompt's field was pictured";
    EXPECT_FALSE(okClick->frameIndex) << "the prompt's field was pictured";
    EXPECT_TRUE(nameClick->frameIndex) << "no frame after the grab";
    expectNoSecretStored(r, {secret});
}

// A line typed ahead into a terminal while it echoes, read by a password prompt that turned echo
// off before the line ended: what showed as it was typed is the password. The command typed
// before it, with echo on to its end, is kept.
TEST_F(RecordingEndToEnd, ALineTypedAheadOfAPasswordPromptIsNotStored) {
    const fs::path started = scratch("typeahead-started");
    const fs::path go = scratch("typeahead-go");
    const char* title = "Kestro Type-Ahead Terminal";
    pid_t terminal = -1;
    // The program keeps echo on until the test lets it go on to its prompt.
    startTerminal(title,
                  "ta() { : > " + started.string() + "; until [ -e " + go.string() +
                      " ]; do sleep 0.02; done; rm -f " + started.string() + " " + go.string() +
                      "; read -s answer; }\n",
                  terminal);
    if (HasFatalFailure()) {
        return;
    }
    auto echoIs = [&](bool on) { return terminalEchoIs(terminal, on); };
    const std::vector<std::string> secrets = {"60381927", "47219305", "83056142", "19274860",
                                              "52840719"};
    std::size_t commandsKept = 0;
    inRounds([&](bool busy, int round) {
        const std::string& secret = secrets[static_cast<std::size_t>(round)];
        focusWindow(title);
        ASSERT_TRUE(echoIs(true)) << "round " << round + 1 << ": no shell prompt";
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        typeText("ta");
        key(XK_Return, true);
        key(XK_Return, false);
        // The shell has read the command: no line waits, and echo is on.
        ASSERT_TRUE(awaitPolled([&] { return fs::exists(started); })) << "the command did not run";
        typeText(secret);
        std::ofstream{go};
        ASSERT_TRUE(echoIs(false)) << "echo never went off";
        settle(0.2); // the pace of a person who sees the prompt, then presses Return
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(echoIs(true)) << "echo never came back";
        settle(busy ? 1.0 : 0.5);
        if (round == 0) {
            kestro::testing::saveScreenshot(xtest_, busy ? "typeahead-terminal-busy"
                                                         : "typeahead-terminal-quiet");
        }
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const std::size_t leaked = leakedCharacters(*recording, secret);
        std::printf("[ figure ] terminal type-ahead, %s, round %d: %zu of %zu password "
                    "characters stored; typed text %s\n",
                    busy ? "every core busy" : "quiet", round + 1, leaked, secret.size(),
                    typedText(*recording).c_str());
        EXPECT_EQ(leaked, 0u) << (busy ? "busy" : "quiet") << " round " << round + 1 << ": "
                              << typedText(*recording);
        expectNoSecretStored(*recording, {secret});
        for (const ActionEvent& e : recording->events) {
            commandsKept += e.typedText == "ta";
        }
    });
    std::printf("[ figure ] terminal type-ahead: the command kept in %zu of %d rounds\n",
                commandsKept, 2 * burstRounds);
    EXPECT_GE(commandsKept, 1u);
}

// A password typed ahead of a prompt that shows only later (ssh to a slow host, sudo on a busy
// machine), its Return included, while the terminal still echoes: the line waits, and the program
// turns echo off and reads it as its password. Neither the line's text nor any picture of it is
// kept: the frames after it may be, with the terminal that shows it black. Typed at a person's
// pace and in one burst.
TEST_F(RecordingEndToEnd, ASecretTypedAheadOfAPromptThatShowsLaterIsNeitherStoredNorPictured) {
    const fs::path started = scratch("late-prompt-started");
    const fs::path go = scratch("late-prompt-go");
    const fs::path got = scratch("late-prompt-got");
    const char* title = "Kestro Late Prompt Terminal";
    pid_t terminal = -1;
    // The program starts, does not read for a while, then asks for a password with echo off.
    startTerminal(title,
                  std::string(clearScreen) + "\nlp() { " + clearScreen + "; : > " +
                      started.string() + "; until [ -e " + go.string() +
                      " ]; do sleep 0.02; done; rm -f " + started.string() + " " + go.string() +
                      "; read -s answer; printf '%s\\n' \"$answer\" > " + got.string() + "; }\n",
                  terminal);
    if (HasFatalFailure()) {
        return;
    }
    auto echoIs = [&](bool on) { return terminalEchoIs(terminal, on); };
    const std::vector<std::string> secrets = {"38160572", "95027314", "61749203", "20583916",
                                              "74310658"};
    std::size_t commandsKept = 0;
    inRounds([&](bool busy, int round) {
        const std::string& secret = secrets[static_cast<std::size_t>(round)];
        const bool burst = round % 2 == 1;
        SCOPED_TRACE(std::string(busy ? "every core busy" : "quiet") +
                     (burst ? ", typed at once" : ", typed at a person's pace"));
        fs::remove(got);
        focusWindow(title);
        ASSERT_TRUE(echoIs(true)) << "round " << round + 1 << ": no shell prompt";
        clearTerminal(terminal, title);
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        typeText("lp");
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(awaitPolled([&] { return fs::exists(started); })) << "the command did not run";
        const ScreenGlyphs::Area area = areaOf(title);
        const std::optional<Image> before = stillPicture(area);
        ASSERT_TRUE(before) << "the terminal never stopped drawing";
        settle(0.5); // the person sees the command start, and types on
        if (burst) {
            rawType(secret);
            rawKey(XK_Return);
            XFlush(xtest_);
        } else {
            typeText(secret);
            key(XK_Return, true);
            key(XK_Return, false);
        }
        ASSERT_TRUE(terminalLineWaits(terminal)) << "the line does not wait to be read";
        ASSERT_TRUE(echoIs(true)) << "echo went off before the prompt";
        const std::optional<ScreenGlyphs> shown = awaitGlyphs(*before, area, secret.size());
        ASSERT_TRUE(shown);
        std::ofstream{go};
        ASSERT_TRUE(awaitPolled([&] {
            return readFileIfPresent(got).value_or("") == secret + "\n";
        })) << "the prompt did not read the line typed ahead of it";
        ASSERT_TRUE(echoIs(true)) << "echo never came back";
        settle(busy ? 1.0 : 0.5);
        if (round < 2 && !busy) {
            kestro::testing::saveScreenshot(xtest_,
                                            burst ? "late-prompt-burst" : "late-prompt-pace");
        }
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const std::size_t leaked = leakedCharacters(*recording, secret);
        for (const ActionEvent& e : recording->events) {
            commandsKept += e.typedText == "lp";
        }
        const Pictured seen = pictured(*recording, *shown);
        std::printf("[ figure ] late prompt, %s, %s, round %d: %zu of %zu password characters "
                    "stored; %zu frames kept, %zu showing the password (at most %zu of its %zu "
                    "characters); typed text %s\n",
                    busy ? "every core busy" : "quiet", burst ? "burst" : "person's pace",
                    round + 1, leaked, secret.size(), seen.frames, seen.showing, seen.mostGlyphs,
                    shown->size(), typedText(*recording).c_str());
        EXPECT_EQ(leaked, 0u) << typedText(*recording);
        EXPECT_EQ(seen.showing, 0u) << "a frame pictures the line as the terminal echoed it";
        EXPECT_GE(seen.frames, 1u) << "the recording kept no frame";
        expectNoSecretStored(*recording, {secret});
    });
    std::printf("[ figure ] late prompt: the command kept in %zu of %d rounds\n", commandsKept,
                2 * burstRounds);
    EXPECT_GE(commandsKept, 1u);
}

// A line read at once by a program with echo on (`read` without -s) keeps its text. A click on
// the terminal afterwards keeps no screen text: the screen shows whatever was typed while it
// echoed, a password typed ahead of its prompt among it. On a machine too loaded to watch the
// echo closely a line keeps no text, so only some rounds need keep it.
TEST_F(RecordingEndToEnd, ALineReadWithEchoOnIsKeptAndAClickOnTheTerminalKeepsNoScreenText) {
    int roundsKept = 0;
    const fs::path got = scratch("echoed-line-got");
    const std::vector<std::string> lines = {"hello", "world"};
    for (const std::string program : {"lxterminal", "xfce4-terminal"}) {
        SCOPED_TRACE(program);
        const std::string title = "Kestro Echoed Line " + program;
        pid_t terminal = -1;
        startTerminal(title.c_str(),
                      "echo screen-marker-$((6*7))\nrl() { read line; printf '%s\\n' \"$line\" > " +
                          got.string() + "; }\n",
                      terminal, program);
        if (HasFatalFailure()) {
            return;
        }
        for (std::size_t round = 0; round < lines.size(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round + 1));
            const std::string& line = lines[round];
            fs::remove(got);
            focusWindow(title);
            ASSERT_TRUE(terminalEchoIs(terminal, true)) << "no shell prompt";
            ASSERT_TRUE(desk_->recorder.start());
            settle(0.4);
            typeText("rl");
            key(XK_Return, true);
            key(XK_Return, false);
            settle(0.5);
            typeText(line);
            key(XK_Return, true);
            key(XK_Return, false);
            ASSERT_TRUE(awaitPolled([&] {
                return readFileIfPresent(got).value_or("") == line + "\n";
            })) << "the program did not read the line";
            settle(1.0);
            const std::optional<x11::TopLevel> w = window(title);
            ASSERT_TRUE(w);
            click(Point{w->x + w->width / 2.0, w->y + w->height / 2.0});
            if (round == 0) {
                kestro::testing::saveScreenshot(xtest_, "echoed-line-" + program);
            }
            auto recording = desk_->stopRecording();
            ASSERT_TRUE(recording);
            bool kept = false;
            const ActionEvent* clicked = nullptr;
            for (const ActionEvent& e : recording->events) {
                kept = kept || e.typedText == line;
                if (e.type == ActionType::click) {
                    clicked = &e;
                }
            }
            std::printf(
                "[ figure ] echoed line, %s, round %zu: %s; click target %s, value %s; typed "
                "text %s\n",
                program.c_str(), round + 1, kept ? "kept" : "lost",
                clicked && clicked->target ? clicked->target->axRole.value_or("?").c_str() : "none",
                clicked && clicked->target && clicked->target->axValue
                    ? ("\"" + clicked->target->axValue->substr(0, 60) + "\"").c_str()
                    : "absent",
                typedText(*recording).c_str());
            roundsKept += kept ? 1 : 0;
            ASSERT_TRUE(clicked && clicked->target) << "the click found no terminal";
            EXPECT_EQ(clicked->target->axRole, "AXTextArea") << "the click found no terminal";
            EXPECT_EQ(clicked->target->axSubrole, "AXTerminal");
            EXPECT_FALSE(clicked->target->axValue) << *clicked->target->axValue;
            const std::string stored = readFile(Paths::recording(recording->id) / "recording.json");
            EXPECT_EQ(stored.find("screen-marker-42"), std::string::npos);
        }
        session_->stop(terminal);
    }
    EXPECT_GE(roundsKept, 1) << "no line read at once kept its text";
}

// A program that does not read its terminal for a while after it starts (ssh to a slow host),
// then reads a password with echo off and a line with echo on: the password is typed, or pasted,
// with its Return while the terminal still echoes, and shows there. The program's gate is a named
// pipe it reads to its end, where it sleeps as `sleep` would; what it read is told in files.
void RecordingEndToEnd::secretAheadOfALatePrompt(bool pasted) {
    const fs::path started = scratch("late-read-started");
    const fs::path gate = scratch("late-read-gate");
    const fs::path got = scratch("late-read-got");
    const fs::path next = scratch("late-read-next");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string functions =
        std::string(clearScreen) + "\nlr() { " + clearScreen + "; : > " + started.string() +
        "; cat " + gate.string() +
        " > /dev/null; read -s -p 'secret: ' x; printf '%s\\n' \"$x\" > " + got.string() +
        "; read -p 'next: ' y; printf '%s\\n' \"$y\" > " + next.string() + "; }\n";
    struct Case {
        const char* program;
        const char* secret; // characters found nowhere else in its columns
        bool busy;
    } cases[] = {{"lxterminal", "z1075389", false},
                 {"xfce4-terminal", "98z35701", false},
                 {"lxterminal", "3z9810z5", true}};
    std::size_t statusKept = 0;
    for (const Case& c : cases) {
        const std::string program = c.program;
        const std::string secret = c.secret;
        const std::string what = program + (c.busy ? ", every core busy" : "");
        SCOPED_TRACE(what);
        std::optional<kestro::testing::BusyCores> cores;
        if (c.busy) {
            cores.emplace();
        }
        const std::string title = "Kestro Late Read " + program;
        pid_t terminal = -1;
        startTerminal(title.c_str(), functions, terminal, program);
        if (HasFatalFailure()) {
            return;
        }
        std::optional<ClipboardOwner> clipboard;
        if (pasted) {
            clipboard.emplace(session_->display(), secret);
            ASSERT_TRUE(clipboard->ok()) << "the test could not own the clipboard";
        }
        for (const fs::path& f : {started, got, next}) {
            fs::remove(f);
        }
        focusWindow(title);
        ASSERT_TRUE(terminalEchoIs(terminal, true)) << "no shell prompt";
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        typeText("lr");
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(awaitPolled([&] { return fs::exists(started); })) << "the command did not run";
        const ScreenGlyphs::Area area = areaOf(title);
        const std::optional<Image> before = stillPicture(area);
        ASSERT_TRUE(before) << "the terminal never stopped drawing";
        settle(0.5); // the person sees the command start, and goes on
        std::optional<ScreenGlyphs> shown;
        if (pasted) {
            key(XK_Control_L, true);
            key(XK_Shift_L, true);
            key(XK_v, true);
            key(XK_v, false);
            key(XK_Shift_L, false);
            key(XK_Control_L, false);
            // The terminal writes what it pasted once the clipboard's owner has answered.
            shown = awaitGlyphs(*before, area, secret.size());
            ASSERT_TRUE(shown);
            settle(0.3); // the person sees it, then presses Return
            key(XK_Return, true);
            key(XK_Return, false);
            ASSERT_TRUE(terminalLineWaits(terminal)) << "the line does not wait to be read";
        } else {
            typeText(secret);
            key(XK_Return, true);
            key(XK_Return, false);
            ASSERT_TRUE(terminalLineWaits(terminal)) << "the line does not wait to be read";
            shown = awaitGlyphs(*before, area, secret.size());
            ASSERT_TRUE(shown);
        }
        ASSERT_TRUE(terminalEchoIs(terminal, true)) << "echo went off before the prompt";
        ASSERT_TRUE(openGate(gate)) << "the program does not wait at its gate";
        ASSERT_TRUE(awaitPolled([&] {
            return readFileIfPresent(got).value_or("") == secret + "\n";
        })) << "the prompt did not read the line put ahead of it";
        ASSERT_TRUE(awaitPolled([&] { return kestro::testing::terminalIsBeingRead(terminal); }))
            << "the second prompt does not read";
        settle(0.4); // a person's pause
        click(Point{area.x + area.width / 2.0, area.y + area.height / 2.0});
        typeText("status ok");
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(awaitPolled([&] {
            return readFileIfPresent(next).value_or("") == "status ok\n";
        })) << "the second prompt did not read its line";
        settle(0.5);
        kestro::testing::saveScreenshot(xtest_, std::string(pasted ? "pasted" : "typed") +
                                                    "-ahead-of-late-prompt-" + program +
                                                    (c.busy ? "-busy" : ""));
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const Pictured seen = pictured(*recording, *shown);
        const std::size_t leaked = leakedCharacters(*recording, secret);
        const std::string click = lastClickPictures(*recording, *shown);
        std::printf("[ figure ] %s ahead of a late prompt, %s: %zu of %zu secret characters "
                    "stored; %zu frames kept, %zu showing the secret (at most %zu of its %zu "
                    "characters); the terminal in the click's frame: %s; typed text %s\n",
                    pasted ? "pasted" : "typed", what.c_str(), leaked, secret.size(), seen.frames,
                    seen.showing, seen.mostGlyphs, shown->size(), click.c_str(),
                    typedText(*recording).c_str());
        // The click came after the line: its frame, when kept, shows the terminal black.
        EXPECT_TRUE(click == "black" || click == "no frame") << click;
        EXPECT_EQ(leaked, 0u) << typedText(*recording);
        expectNoSecretStored(*recording, {secret});
        EXPECT_EQ(seen.showing, 0u) << "a kept frame pictures the secret the terminal echoed";
        EXPECT_GE(seen.frames, 1u) << "the recording kept no frame";
        statusKept += typedText(*recording).find("[status ok]") != std::string::npos;
        session_->stop(terminal);
    }
    // The line read at once with echo on keeps its text; on a loaded machine its reader may not
    // run in time to take it at once, and the line then keeps none, as it must.
    std::printf("[ figure ] the line read with echo on kept in %zu of %zu terminals\n", statusKept,
                std::size(cases));
    EXPECT_GE(statusKept, 1u) << "the line read with echo on lost its text in every terminal";
}

TEST_F(RecordingEndToEnd, ASecretTypedAheadOfALatePromptIsPicturedInNoFrameAfterIt) {
    secretAheadOfALatePrompt(false);
}

TEST_F(RecordingEndToEnd, ASecretPastedAheadOfALatePromptIsNeitherStoredNorPictured) {
    secretAheadOfALatePrompt(true);
}

// A line read at once by a program with echo on keeps its text, and the frames show the terminal
// as it is, the line on it: only a line that keeps no text makes its terminal black.
TEST_F(RecordingEndToEnd, ALineReadAtOnceWithEchoOnKeepsItsTextAndItsFramesShowTheTerminal) {
    const fs::path got = scratch("name-got");
    const std::string functions = std::string(clearScreen) + "\nrn() { " + clearScreen +
                                  "; read -p 'name: ' n; printf '%s\\n' \"$n\" > " + got.string() +
                                  "; }\n";
    std::size_t linesKept = 0;
    for (const std::string program : {"lxterminal", "xfce4-terminal"}) {
        SCOPED_TRACE(program);
        const std::string title = "Kestro Name Prompt " + program;
        pid_t terminal = -1;
        startTerminal(title.c_str(), functions, terminal, program);
        if (HasFatalFailure()) {
            return;
        }
        fs::remove(got);
        focusWindow(title);
        ASSERT_TRUE(terminalEchoIs(terminal, true)) << "no shell prompt";
        // The command before the recording: on a loaded machine the shell may take it late, and
        // it would keep no text and make the terminal black from then on, as it must.
        typeText("rn");
        key(XK_Return, true);
        key(XK_Return, false);
        // The prompt reads before anything is typed at it: the line is read at once.
        ASSERT_TRUE(awaitPolled([&] { return kestro::testing::terminalIsBeingRead(terminal); }))
            << "the prompt does not read";
        const ScreenGlyphs::Area area = areaOf(title);
        const std::optional<Image> before = stillPicture(area);
        ASSERT_TRUE(before) << "the terminal never stopped drawing";
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        typeText("hello");
        const std::optional<ScreenGlyphs> shown = awaitGlyphs(*before, area, 0);
        ASSERT_TRUE(shown);
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(awaitPolled([&] { return readFileIfPresent(got).value_or("") == "hello\n"; }))
            << "the program did not read the line";
        settle(0.4); // a person's pause
        click(Point{area.x + area.width / 2.0, area.y + area.height / 2.0});
        kestro::testing::saveScreenshot(xtest_, "name-read-at-once-" + program);
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const Pictured seen = pictured(*recording, *shown);
        const bool kept = typedText(*recording).find("[hello]") != std::string::npos;
        const std::string click = lastClickPictures(*recording, *shown);
        std::printf("[ figure ] a line read at once with echo on, %s: %s; %zu frames kept, %zu "
                    "showing the line (at most %zu of its %zu glyphs), %zu with the terminal all "
                    "black; the terminal in the click's frame: %s; typed text %s\n",
                    program.c_str(), kept ? "kept" : "lost", seen.frames, seen.showing,
                    seen.mostGlyphs, shown->size(), seen.blankArea, click.c_str(),
                    typedText(*recording).c_str());
        EXPECT_GE(seen.frames, 1u) << "the recording kept no frame";
        linesKept += kept;
        if (kept) {
            EXPECT_EQ(click, "shown");
            EXPECT_EQ(seen.blankArea, 0u) << "a frame shows the terminal black";
            // The click's frame, taken after the line was read, shows it whole.
            EXPECT_EQ(seen.mostGlyphs, shown->size()) << "no frame shows the line";
        } else {
            // Taken too late on a loaded machine, the line keeps no text, and then no picture.
            EXPECT_EQ(seen.showing, 0u) << "a frame pictures a line that kept no text";
        }
        session_->stop(terminal);
    }
    std::printf("[ figure ] a line read at once with echo on: kept in %zu of 2 terminals\n",
                linesKept);
    EXPECT_GE(linesKept, 1u) << "the line read at once lost its text in every terminal";
}

// A plain entry deeper than the search for the focus goes, focused before the recorder started
// so that no notification told of it: where its keys go cannot be told, and they keep no text.
// The same entry within the bound keeps its text.
TEST_F(RecordingEndToEnd, KeysIntoAFieldBelowTheFocusSearchBoundKeepNoText) {
    struct Case {
        int levels;
        bool kept;
    } cases[] = {{5, true}, {40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const std::string title = "Kestro Deep Entry " + std::to_string(c.levels);
        const fs::path report = scratch("deep-entry-" + std::to_string(c.levels));
        const pid_t form =
            session_->spawn({"/usr/bin/python3", kestro::testing::gtk3DeepEntryPath(), title,
                             std::to_string(c.levels), report.string()});
        ASSERT_TRUE(desk_->awaitApplication(form, 30)) << "the window has no accessibility tree";
        ASSERT_TRUE(desk_->queue.runUntil([&] { return window(title).has_value(); }, 10));
        focusWindow(title);
        const auto entry = [&] { return readFileIfPresent(report); };
        ASSERT_TRUE(awaitPolled([&] { return entry() == ""; })) << "the entry is not there";
        // Services that begin now have seen no notification of the focus.
        driver_->desk.reset();
        driver_->desk = std::make_unique<LinuxDesk>();
        desk_ = driver_->desk.get();
        ASSERT_TRUE(desk_->ok());

        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        const std::string word = "deepword";
        typeText(word);
        EXPECT_TRUE(awaitPolled([&] { return entry() == word; }))
            << "the keys did not reach the entry: " << entry().value_or("(none)");
        auto recording = desk_->stopRecording();
        session_->stop(form);
        ASSERT_TRUE(recording);
        const std::size_t kept = leakedCharacters(*recording, word);
        std::printf("[ figure ] an entry inside %d boxes: %zu of %zu typed characters kept; "
                    "typed text %s\n",
                    c.levels, kept, word.size(), typedText(*recording).c_str());
        if (c.kept) {
            EXPECT_EQ(typedText(*recording), "[" + word + "]");
        } else {
            expectNoSecretStored(*recording, {word});
            std::size_t keystrokes = 0;
            for (const ActionEvent& e : recording->events) {
                keystrokes += e.type == ActionType::keystroke;
            }
            EXPECT_GE(keystrokes, 1u) << "the typing was not recorded";
        }
    }
}

// A browser started from a launcher without its accessibility (and applications built on its
// engine) shows accessibility its window and nothing inside it. A name and a password typed into
// a form there keep no text, and no key frame is kept: where its password field lies is not
// known. The same form shown to accessibility keeps the name, and frames with the password field
// black.
TEST_F(RecordingEndToEnd, AFormInAWindowThatShowsNoElementKeepsNoTextAndNoKeyFrame) {
    struct Case {
        const char* what;
        bool shown;
        const char* secret;
    } cases[] = {{"shown", true, "mk4vzqwt"}, {"the window alone", false, "rn7cxjpd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = std::string("Kestro Form ") + (c.shown ? "Shown" : "Hidden");
        const fs::path geometry = scratch(std::string("form-geometry-") + (c.shown ? "1" : "0"));
        const fs::path length = scratch(std::string("form-length-") + (c.shown ? "1" : "0"));
        std::vector<std::string> argv = {kestro::testing::fixtureAppPath(),
                                         "--window-title",
                                         title,
                                         "--window-rect",
                                         "700,450,400,300",
                                         "--report-geometry",
                                         geometry.string(),
                                         "--report-password-length",
                                         length.string()};
        if (!c.shown) {
            argv.insert(argv.end(), {"--frame-only", "1"});
        }
        const pid_t form = session_->spawn(argv);
        ASSERT_TRUE(desk_->awaitApplication(form)) << "the form is not on the accessibility bus";
        std::optional<x11::TopLevel> w;
        ASSERT_TRUE(awaitPolled([&] { return (w = window(title)) && fs::exists(geometry); }))
            << "the form did not show, or did not tell where its fields lie";
        // Where the fields lie, from the form itself: the window alone does not tell.
        std::map<std::string, Rect> fields;
        {
            x11::Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
                x_->xcb(), xcb_translate_coordinates(x_->xcb(), w->client, x_->root(), 0, 0),
                nullptr));
            ASSERT_TRUE(at);
            std::istringstream in(readFile(geometry));
            std::string name;
            double x = 0, y = 0, width = 0, height = 0;
            while (in >> name >> x >> y >> width >> height) {
                fields[name] = Rect::make(at->dst_x + x, at->dst_y + y, width, height);
            }
        }
        ASSERT_TRUE(fields.contains("name") && fields.contains("password"));
        const Rect password = fields.at("password");
        const auto passwordLength = [&]() -> std::size_t {
            const std::string told = readFileIfPresent(length).value_or("");
            return told.empty() ? 0 : std::stoul(told);
        };
        ASSERT_TRUE(awaitPolled([&] { return passwordLength() > 0; }));
        const std::size_t before = passwordLength();

        focusWindow(title);
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        click(center(fields.at("name")));
        typeText("alice");
        click(center(password));
        typeText(c.secret);
        EXPECT_TRUE(awaitPolled([&] {
            return passwordLength() == before + std::string_view(c.secret).size();
        })) << "the password did not reach its field";
        kestro::testing::saveScreenshot(xtest_, std::string("form-") +
                                                    (c.shown ? "shown" : "window-alone"));
        auto recording = desk_->stopRecording();
        session_->stop(form);
        ASSERT_TRUE(recording);
        const Recording& r = *recording;
        std::printf("[ figure ] a form, %s: %zu key frames kept; typed text %s\n", c.what,
                    r.frames.size(), typedText(r).c_str());
        expectNoSecretStored(r, {c.secret});
        std::size_t clicks = 0, keystrokes = 0;
        for (const ActionEvent& e : r.events) {
            clicks += e.type == ActionType::click;
            keystrokes += e.type == ActionType::keystroke;
        }
        EXPECT_EQ(clicks, 2u);
        EXPECT_GE(keystrokes, 1u) << "the typing was not recorded";
        if (!c.shown) {
            EXPECT_EQ(typedText(r), "");
            EXPECT_TRUE(r.frames.empty()) << r.frames.size() << " frames kept";
            for (const ActionEvent& e : r.events) {
                EXPECT_FALSE(e.frameIndex);
            }
            continue;
        }
        EXPECT_NE(typedText(r).find("[alice]"), std::string::npos) << typedText(r);
        // A frame may fail where the field could not be read in time; those kept hide it.
        EXPECT_GE(r.frames.size(), 1u);
        const RecordingStore store;
        for (const FrameRef& f : r.frames) {
            SCOPED_TRACE(f.relativePath);
            auto image = ImageCodec::readPNG(store.frameURL(r.id, f.relativePath));
            ASSERT_TRUE(image);
            for (double fx : {0.1, 0.5, 0.9}) {
                for (double fy : {0.2, 0.5, 0.8}) {
                    const int px = static_cast<int>(password.origin.x + password.size.width * fx);
                    const int py = static_cast<int>(password.origin.y + password.size.height * fy);
                    const std::uint8_t* p = image->pixel(px, py);
                    EXPECT_EQ(p[0] + p[1] + p[2], 0) << px << "," << py;
                }
            }
        }
    }
}

// A name with characters AltGr picks, typed at once into a plain field: AltGr chooses a
// character as Shift does, so the keys are text that moves no focus, and the name is kept whole
// rather than dropped as typed across possible focus moves.
TEST_F(RecordingEndToEnd, ANameWithAltGrCharactersTypedAtOnceIsKept) {
    const auto name = frameTitled(fixture_, "Name");
    ASSERT_TRUE(name);
    const platform::AXElementRef nameField = desk_->findElement(
        fixture_, [](const auto&, const auto&, const auto& title) { return title == "Name"; });
    ASSERT_TRUE(nameField);
    KeyboardLayout german(session_->display(), "de");
    ASSERT_TRUE(german.ok()) << "setxkbmap could not set the layout";
    const std::string typed = "mo@{ka}\xE2\x82\xACri";
    const std::vector<KeySym> syms = {XK_m, XK_o,          XK_at,       XK_braceleft, XK_k,
                                      XK_a, XK_braceright, XK_EuroSign, XK_r,         XK_i};
    const auto keys = layoutKeys(session_->display(), syms);
    ASSERT_TRUE(keys) << "the layout has no AltGr or lacks a character of " << typed;
    ASSERT_EQ(std::count_if(keys->keys.begin(), keys->keys.end(),
                            [](const LayoutKey& k) { return k.altGr; }),
              4);

    int keptQuiet = 0, keptBusy = 0;
    inRounds([&](bool busy, int round) {
        focusWindow("Kestro Fixture");
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        click(center(*name));
        // The click puts the caret anywhere in the text typed before.
        const std::size_t before = desk_->textOf(nameField).value_or("").size();
        for (const LayoutKey& k : keys->keys) {
            if (k.altGr) {
                XTestFakeKeyEvent(xtest_, keys->levelShift, True, CurrentTime);
            }
            XTestFakeKeyEvent(xtest_, k.keycode, True, CurrentTime);
            XTestFakeKeyEvent(xtest_, k.keycode, False, CurrentTime);
            if (k.altGr) {
                XTestFakeKeyEvent(xtest_, keys->levelShift, False, CurrentTime);
            }
        }
        XFlush(xtest_);
        EXPECT_TRUE(desk_->queue.runUntil(
            [&] { return desk_->textOf(nameField).value_or("").size() >= before + typed.size(); },
            20))
            << "the name did not reach the field: " << desk_->textOf(nameField).value_or("");
        settle(busy ? 1.0 : 0.4);
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const bool kept = std::any_of(recording->events.begin(), recording->events.end(),
                                      [&](const ActionEvent& e) { return e.typedText == typed; });
        (busy ? keptBusy : keptQuiet) += kept ? 1 : 0;
        std::printf("[ figure ] AltGr name, %s, round %d: %s; typed text %s\n",
                    busy ? "every core busy" : "quiet", round + 1, kept ? "kept whole" : "not kept",
                    typedText(*recording).c_str());
    });
    std::printf("[ figure ] AltGr name: kept whole in %d of %d quiet rounds, %d of %d with every "
                "core busy\n",
                keptQuiet, burstRounds, keptBusy, burstRounds);
    // On a loaded machine a reading may come too late for a key, and its run is then dropped,
    // as it must be: there the name need not be kept every time.
    EXPECT_EQ(keptQuiet, burstRounds);
    EXPECT_GE(keptBusy, 1);
}

// The middle button focuses the field it presses (and pastes the selection there): a password
// typed after a middle click into its field, at once or at an ordinary pace, is not added to the
// name typed before.
TEST_F(RecordingEndToEnd, APasswordTypedAfterAMiddleClickIntoItsFieldIsNotStored) {
    // The fixture again, telling what reached its password field.
    const fs::path report = scratch("password-length");
    session_->stop(fixture_);
    fixture_ = session_->spawn({kestro::testing::fixtureAppPath(), "--window-rect",
                                "100,100,400,300", "--report-password-length", report.string()});
    ASSERT_TRUE(desk_->awaitApplication(fixture_)) << "the fixture has no accessibility tree";
    const auto passwordLength = [&]() -> std::size_t {
        const std::string told = readFileIfPresent(report).value_or("");
        return told.empty() ? 0 : std::stoul(told);
    };
    ASSERT_TRUE(desk_->queue.runUntil([&] { return passwordLength() > 0; }, 10));
    std::optional<Rect> name, password;
    ASSERT_TRUE(desk_->queue.runUntil(
        [&] {
            name = frameTitled(fixture_, "Name");
            password = secureFrame(fixture_);
            return name && password;
        },
        10));
    const std::vector<std::string> secrets = {"hd7wzqxm", "vr4tnjpl", "bx9hmgwc", "fz2qlrvk",
                                              "nj6pxdts"};
    std::size_t plain = 0;
    inRounds([&](bool busy, int round) {
        const std::string& secret = secrets[static_cast<std::size_t>(round)];
        const bool atOnce = round % 2 == 0;
        focusWindow("Kestro Fixture");
        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        click(center(*name));
        typeText("ok");
        const std::size_t before = passwordLength();
        if (atOnce) {
            const Point p = center(*password);
            XTestFakeMotionEvent(xtest_, 0, static_cast<int>(p.x), static_cast<int>(p.y),
                                 CurrentTime);
            XTestFakeButtonEvent(xtest_, 2, True, CurrentTime);
            XTestFakeButtonEvent(xtest_, 2, False, CurrentTime);
            rawType(secret);
            XFlush(xtest_);
        } else {
            move(center(*password));
            button(2, true);
            button(2, false);
            typeText(secret);
        }
        EXPECT_TRUE(
            desk_->queue.runUntil([&] { return passwordLength() >= before + secret.size(); }, 20))
            << "the password did not reach its field";
        settle(busy ? 1.0 : 0.4);
        auto recording = desk_->stopRecording();
        ASSERT_TRUE(recording);
        const std::size_t leaked = leakedCharacters(*recording, secret);
        std::printf("[ figure ] middle click, %s, %s, round %d: %zu of %zu password "
                    "characters stored; typed text %s\n",
                    atOnce ? "at once" : "ordinary pace", busy ? "every core busy" : "quiet",
                    round + 1, leaked, secret.size(), typedText(*recording).c_str());
        EXPECT_EQ(leaked, 0u) << (busy ? "busy" : "quiet") << " round " << round + 1 << ": "
                              << typedText(*recording);
        expectNoSecretStored(*recording, {secret});
        for (const ActionEvent& e : recording->events) {
            plain += e.typedText == "ok";
        }
    });
    std::printf("[ figure ] middle click: the name kept in %zu of %d rounds\n", plain,
                2 * burstRounds);
    EXPECT_GE(plain, 1u);
}

TEST(RecordingWithoutADisplay, AKilledDisplayServerLeavesTheRecordingSaved) {
    DesktopSession session(DesktopSession::Options{.accessibility = true});
    ASSERT_TRUE(session.ok()) << session.error();
    Display* xtest = x11::openDisplay(session.display().c_str());
    ASSERT_NE(xtest, nullptr);
    auto desk = std::make_unique<LinuxDesk>();
    ASSERT_TRUE(desk->ok());
    std::optional<Recording> interrupted;
    desk->recorder.onInterrupted = [&](const Recording& r) { interrupted = r; };
    ASSERT_TRUE(desk->recorder.start());
    desk->queue.runFor(0.3);
    XTestFakeMotionEvent(xtest, 0, 300, 300, CurrentTime);
    XTestFakeButtonEvent(xtest, 1, True, CurrentTime);
    XTestFakeButtonEvent(xtest, 1, False, CurrentTime);
    XTestFakeKeyEvent(xtest, XKeysymToKeycode(xtest, XK_Return), True, CurrentTime);
    XTestFakeKeyEvent(xtest, XKeysymToKeycode(xtest, XK_Return), False, CurrentTime);
    XFlush(xtest);
    desk->queue.runFor(0.5);

    session.killDisplay();
    ASSERT_TRUE(desk->queue.runUntil([&] { return interrupted.has_value(); }, 10))
        << "the recording did not end with its display";
    EXPECT_FALSE(desk->recorder.isRecording());
    ASSERT_EQ(interrupted->events.size(), 2u);
    EXPECT_EQ(interrupted->events[0].type, ActionType::click);
    EXPECT_EQ(interrupted->events[1].keyCode, 36);
    auto stored = RecordingStore().load(interrupted->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->events.size(), 2u);
    // Nothing keeps polling the dead connections, and everything lets go of them quietly.
    desk->queue.runFor(0.3);
    desk.reset();
    x11::closeDisplay(xtest);
}
