// Terminals drawn by a web page, recorded on a private desktop in the real browsers: xterm.js,
// and a canvas that relays its keys as a remote screen does, both in front of a shell on a pty
// that the page's server holds. No terminal device belongs to the browser: only what the page
// shows of itself tells that its keys go to a shell.
#include "KestroBase/FileIO.h"
#include "KestroBase/Image.h"
#include "KestroCore/RecordingStore.h"
#include "platform/Accessibility.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XConnection.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/FixtureApp.h"
#include "tests/support/ScreenGlyphs.h"
#include "tests/support/linux/DeskDriver.h"
#include "tests/support/linux/LinuxDesk.h"
#include "tests/support/linux/RecordingDesk.h"
#include "tests/support/linux/Screenshot.h"
#include "tests/support/linux/WindowManager.h"

#include <unistd.h>

#include <gtest/gtest.h>

// Xlib comes after gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace kestro;
using kestro::testing::center;
using kestro::testing::DesktopSession;
using kestro::testing::leakedCharacters;
using kestro::testing::ScreenGlyphs;
using kestro::testing::typedText;
namespace x11 = platform::linux_x11;
namespace ax = platform::ax;
namespace fs = std::filesystem;

namespace {

// Letters none of the plain text typed beside them has, so that any of them kept is the secret's.
constexpr const char* promptSecret = "zq7vx3wk";
constexpr const char* aheadSecret = "wk3xq7vz";
constexpr const char* formText = "bobby";

// What each shell script starts with: its cursor hidden, so that a line typed is all that changes
// on the page; then the plain line read and run.
const std::string scriptStart = "printf '\\033[?25l'; read -r line; eval \"$line\"; ";

// A browser, started as openBrowser() tells.
struct Browser {
    const char* name;
    const char* titleSuffix; // what it adds to a page's title in its window's
};

void PrintTo(const Browser& b, std::ostream* out) {
    *out << b.name;
}

const Browser chromium{"chromium", " - Chromium"};
const Browser firefox{"firefox", " \u2014 Mozilla Firefox"};

struct Page {
    const char* path;
    const char* title;
    bool canvas;
};
const Page xtermPage{"/", "Web Terminal", false};
const Page canvasPage{"/canvas", "Web Canvas", true};
const Page formPage{"/form", "Web Form", false};

// The recording's events in order, those with a frame starred, each with the role, subrole and
// title of its element.
std::string eventsOf(const Recording& r) {
    std::string out;
    for (const ActionEvent& e : r.events) {
        // Piece by piece: GCC 12 takes "literal" + std::string for an overlapping copy.
        if (!out.empty()) {
            out += ' ';
        }
        out += rawValue(e.type);
        if (e.frameIndex) {
            out += '*';
        }
        if (e.target) {
            out += '(';
            out += e.target->axRole.value_or("");
            out += '/';
            out += e.target->axSubrole.value_or("");
            out += '/';
            out += e.target->axTitle.value_or("");
            out += ')';
        }
    }
    return out;
}

Point middle(const x11::TopLevel& w) {
    return {w.x + w.width / 2.0, w.y + w.height / 2.0};
}

// The page server and the shell it holds on its pty (tests/support/web/WebTerminalServer.py),
// with a folder of its own for what it writes.
class ShellServer {
public:
    ShellServer(DesktopSession& session, const std::string& script) : session_(session) {
        static int made = 0;
        folder_ = fs::temp_directory_path() /
                  ("kestro-webterm-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        pid_ = session_.spawn(
            {"/usr/bin/python3", kestro::testing::webTerminalServerPath(), folder_, script});
    }
    ~ShellServer() {
        session_.stop(pid_);
        fs::remove_all(folder_);
    }
    ShellServer(const ShellServer&) = delete;
    ShellServer& operator=(const ShellServer&) = delete;

    std::string port() const { return readFileIfPresent(folder_ / "port").value_or(""); }
    std::string url(const Page& page) const { return "http://127.0.0.1:" + port() + page.path; }
    // Everything the shell wrote to its terminal.
    std::string output() const { return readFileIfPresent(folder_ / "output").value_or(""); }
    // Whether a page has asked for the shell's output: its script runs.
    bool followed() const {
        return readFileIfPresent(folder_ / "requests").value_or("").find("/output\n") !=
               std::string::npos;
    }
    // Opens the gate a script waits at with `until [ -e gate ]` (it runs in the folder).
    void openGate() const { std::ofstream(folder_ / "gate").put('\n'); }

private:
    DesktopSession& session_;
    fs::path folder_;
    pid_t pid_ = -1;
};

// The recording desk with a window manager, as people's desktops have one, and the Qt form.
class WebTerminal : public kestro::testing::RecordingDeskTest,
                    public ::testing::WithParamInterface<Browser> {
protected:
    void SetUp() override {
        const fs::path xterm = fs::path(kestro::testing::webTerminalServerPath()).parent_path() /
                               "node_modules/@xterm/xterm/lib/xterm.js";
        ASSERT_TRUE(fs::exists(xterm)) << xterm << " is missing: scripts/setup.sh --tests puts it";
        ASSERT_NO_FATAL_FAILURE(RecordingDeskTest::SetUp());
        ASSERT_GT(kestro::testing::startWindowManager(*session_), 0);
        fixture_ = startFixture();
    }

    void TearDown() override {
        RecordingDeskTest::TearDown();
        if (!profile_.empty()) {
            fs::remove_all(profile_);
        }
        const auto took = std::chrono::steady_clock::now() - started_;
        std::printf("[ figure ] %s: %.1f s\n", GetParam().name,
                    std::chrono::duration<double>(took).count());
    }

    std::string windowTitle(const Page& page) const {
        return page.title + std::string(GetParam().titleSuffix);
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }

    // Starts the browser on the page, a fresh profile of its own, and places its window beside
    // the fixture's; the browser started before ends first.
    void openBrowser(const ShellServer& server, const Page& page) {
        if (browser_ > 0) {
            session_->stop(browser_);
        }
        profile_ = fs::temp_directory_path() / ("kestro-browser-" + std::to_string(getpid()));
        fs::remove_all(profile_);
        fs::create_directories(profile_);
        const std::string url = server.url(page);
        std::vector<std::string> argv;
        if (std::string(GetParam().name) == "chromium") {
            // Root runs it without its sandbox. Whatever it would fetch besides the page goes to
            // a port where nothing listens; the loopback address is never proxied.
            argv = {"chromium",
                    "--no-sandbox",
                    "--user-data-dir=" + profile_.string(),
                    "--no-first-run",
                    "--no-default-browser-check",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--disable-gpu",
                    "--force-renderer-accessibility",
                    "--proxy-server=127.0.0.1:9",
                    "--window-size=1000,760",
                    url};
        } else {
            std::ofstream prefs(profile_ / "user.js");
            prefs << "user_pref(\"network.proxy.type\", 1);\n"
                     "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
                     "user_pref(\"network.proxy.http_port\", 9);\n"
                     "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
                     "user_pref(\"network.proxy.ssl_port\", 9);\n"
                     "user_pref(\"network.dns.disablePrefetch\", true);\n"
                     "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                     "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                     "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                     "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n";
            argv = {"env",
                    "GTK_USE_PORTAL=0",
                    "GNOME_ACCESSIBILITY=1",
                    "firefox-esr",
                    "-no-remote",
                    "-profile",
                    profile_.string(),
                    "--width",
                    "1000",
                    "--height",
                    "760",
                    url};
        }
        browser_ = session_->spawn(argv);
        ASSERT_GT(browser_, 0);
        ASSERT_TRUE(awaitPolled([&] { return window(windowTitle(page)).has_value(); }, 90))
            << "no browser window titled " << windowTitle(page);
        const std::string id = std::to_string(window(windowTitle(page))->client);
        DesktopSession::run({"xdotool", "windowmove", id, "600", "80"});
        ASSERT_TRUE(awaitPolled([&] {
            const auto w = window(windowTitle(page));
            return w && w->x >= 590 && w->x <= 610;
        })) << "the browser window did not move beside the fixture";
        ASSERT_TRUE(desk_->awaitApplication(browser_, 60))
            << "the browser has no accessibility tree";
    }
    // Once the page runs its script and its window has the page's title.
    void awaitPage(const ShellServer& server, const Page& page) {
        ASSERT_TRUE(awaitPolled([&] { return server.followed(); }, 60))
            << "the page never asked for the shell's output";
        ASSERT_TRUE(awaitPolled([&] { return window(windowTitle(page)).has_value(); }));
    }

    // An element as the recorder reads it.
    std::string shapeOf(const platform::AXElementRef& e) {
        if (!e) {
            return "(no element)";
        }
        auto text = [&](std::string_view attribute) -> std::string {
            const auto value = desk_->accessibility.copyAttributeValue(e, attribute);
            const std::string* s = value ? std::get_if<std::string>(&*value) : nullptr;
            return s ? "\"" + *s + "\"" : "none";
        };
        return "role " + text(ax::role) + ", subrole " + text(ax::subrole) + ", title " +
               text(ax::title) + ", identifier " + text(ax::identifier);
    }
    // What the browser shows the recorder of the element the keys go to.
    void reportFocus(const Page& page) {
        const auto focused = desk_->accessibility.copyAttributeValue(
            desk_->accessibility.systemWide(), ax::focusedUIElement);
        const platform::AXElementRef* element =
            focused ? std::get_if<platform::AXElementRef>(&*focused) : nullptr;
        std::printf("[ figure ] %s, %s: the keys go to %s\n", GetParam().name, page.title,
                    shapeOf(element ? *element : nullptr).c_str());
    }

    // The line the shell runs, then Return, once the terminal shows it ran.
    void runPlainLine(const ShellServer& server) {
        typeText("echo hi");
        tap(XK_Return);
        ASSERT_TRUE(awaitPolled([&] {
            return server.output().find("\nhi\r\n") != std::string::npos;
        })) << "the shell never ran the line; it wrote "
            << server.output();
    }

    // `needFrames`: frames of the form beside are kept whatever the browser answers; a browser
    // that does not answer in time keeps none of its own.
    std::optional<Recording> stopRecording(const std::string& screenshot, bool needFrames) {
        kestro::testing::saveScreenshot(xtest_,
                                        "web-" + std::string(GetParam().name) + "-" + screenshot);
        std::optional<Recording> recording = desk_->stopRecording();
        EXPECT_TRUE(recording);
        if (recording) {
            EXPECT_TRUE(!needFrames || !recording->frames.empty()) << "the recording kept no frame";
            EXPECT_TRUE(RecordingStore().load(recording->id)) << "the recording was not saved";
        }
        return recording;
    }

    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    pid_t fixture_ = -1, browser_ = -1;
    fs::path profile_;
};

} // namespace

// A plain line the shell runs, then a password at `read -s`: the keys go to the page's text area
// or canvas, and none of the password stays in the recording's typed text.
TEST_P(WebTerminal, APasswordReadAtAShellPromptKeepsNoText) {
    for (const Page& page : {xtermPage, canvasPage}) {
        SCOPED_TRACE(page.title);
        ShellServer server(*session_, scriptStart + "read -s -p 'secret: ' x; echo; [ \"$x\" = " +
                                          promptSecret + " ] && echo accepted");
        ASSERT_TRUE(awaitPolled([&] { return !server.port().empty(); })) << "no page server";
        ASSERT_NO_FATAL_FAILURE(openBrowser(server, page));
        ASSERT_NO_FATAL_FAILURE(awaitPage(server, page));

        ASSERT_TRUE(desk_->recorder.start());
        settle(0.4);
        click(middle(*window(windowTitle(page))));
        ASSERT_NO_FATAL_FAILURE(runPlainLine(server));
        ASSERT_TRUE(
            awaitPolled([&] { return server.output().find("secret: ") != std::string::npos; }));
        reportFocus(page);
        typeText(promptSecret);
        tap(XK_Return);
        ASSERT_TRUE(awaitPolled([&] {
            return server.output().find("accepted") != std::string::npos;
        })) << "the shell never read the password; it wrote "
            << server.output();
        settle(0.4);
        const std::optional<Recording> recording =
            stopRecording(page.canvas ? "canvas-prompt" : "xterm-prompt", false);
        ASSERT_TRUE(recording);

        const std::size_t leaked = leakedCharacters(*recording, promptSecret);
        std::printf("[ figure ] %s, %s: %zu of 8 password characters kept; typed text %s; %zu "
                    "frames; events %s\n",
                    GetParam().name, page.title, leaked, typedText(*recording).c_str(),
                    recording->frames.size(), eventsOf(*recording).c_str());
        EXPECT_EQ(leaked, 0u) << typedText(*recording);
    }
}

// The secret typed while the shell still sleeps before its `read -s`: the terminal echoes it on
// the page. Then a click on the form beside and a name typed there. No kept frame shows the
// secret, its text is not kept, and the form's is.
TEST_P(WebTerminal, ASecretTypedAheadOfALatePromptIsNeitherStoredNorPictured) {
    const std::optional<Rect> name = desk_->findFrame(
        fixture_, [](const auto&, const auto&, const auto& title) { return title == "Name"; });
    ASSERT_TRUE(name);
    ShellServer server(*session_, scriptStart + "until [ -e gate ]; do sleep 0.05; done; " +
                                      "read -s -p 'secret: ' x; echo; [ \"$x\" = " + aheadSecret +
                                      " ] && echo accepted");
    ASSERT_TRUE(awaitPolled([&] { return !server.port().empty(); })) << "no page server";
    ASSERT_NO_FATAL_FAILURE(openBrowser(server, xtermPage));
    ASSERT_NO_FATAL_FAILURE(awaitPage(server, xtermPage));
    const std::string title = windowTitle(xtermPage);

    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    click(middle(*window(title)));
    ASSERT_NO_FATAL_FAILURE(runPlainLine(server));
    const ScreenGlyphs::Area area = areaOf(title);
    const std::optional<Image> before = stillPicture(area);
    ASSERT_TRUE(before) << "the browser never stopped drawing";
    typeText(aheadSecret);
    ASSERT_TRUE(awaitPolled([&] { return server.output().find(aheadSecret) != std::string::npos; }))
        << "the terminal never echoed the secret";
    const std::optional<ScreenGlyphs> shown = awaitGlyphs(*before, area, 8);
    ASSERT_TRUE(shown);
    tap(XK_Return);
    server.openGate();
    ASSERT_TRUE(awaitPolled([&] { return server.output().find("accepted") != std::string::npos; }))
        << "the shell never read the secret; it wrote " << server.output();
    click(center(*name));
    typeText(formText);
    settle(0.4);
    const std::optional<Recording> recording = stopRecording("xterm-ahead", true);
    ASSERT_TRUE(recording);

    const std::size_t leaked = leakedCharacters(*recording, aheadSecret);
    const Pictured seen = pictured(*recording, *shown);
    std::printf("[ figure ] %s, typed ahead: %zu of 8 secret characters kept; typed text %s; the "
                "secret shown in %zu of %zu frames (at most %zu of its 8 glyphs); events %s\n",
                GetParam().name, leaked, typedText(*recording).c_str(), seen.showing, seen.frames,
                seen.mostGlyphs, eventsOf(*recording).c_str());
    EXPECT_EQ(leaked, 0u) << typedText(*recording);
    EXPECT_EQ(seen.showing, 0u) << "frames show the secret";
    bool formKept = false;
    for (const ActionEvent& e : recording->events) {
        formKept = formKept || e.typedText == formText;
    }
    EXPECT_TRUE(formKept) << "the form's text was not kept: " << typedText(*recording);
}

// A page's own fields edit text: a text field and an editable paragraph keep what is typed into
// them.
TEST_P(WebTerminal, TextTypedIntoAPagesFieldsKeepsItsText) {
    ShellServer server(*session_, scriptStart + "sleep 600");
    ASSERT_TRUE(awaitPolled([&] { return !server.port().empty(); })) << "no page server";
    ASSERT_NO_FATAL_FAILURE(openBrowser(server, formPage));
    ASSERT_NO_FATAL_FAILURE(awaitPage(server, formPage));
    ASSERT_TRUE(desk_->recorder.start());
    settle(0.4);
    reportFocus(formPage);
    typeText("hello");
    tap(XK_Tab);
    settle(0.3);
    reportFocus(formPage);
    typeText("world");
    settle(0.4);
    const std::optional<Recording> recording = stopRecording("form", false);
    ASSERT_TRUE(recording);
    std::printf("[ figure ] %s, form: typed text %s; events %s\n", GetParam().name,
                typedText(*recording).c_str(), eventsOf(*recording).c_str());
    bool field = false, paragraph = false;
    for (const ActionEvent& e : recording->events) {
        field = field || e.typedText == "hello";
        paragraph = paragraph || e.typedText == "world";
    }
    EXPECT_TRUE(field) << typedText(*recording);
    // Firefox does not tell accessibility which editable paragraph has the focus: where the keys
    // go cannot be told there, and they keep no text.
    if (std::string(GetParam().name) == "chromium") {
        EXPECT_TRUE(paragraph) << typedText(*recording);
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, WebTerminal, ::testing::Values(chromium, firefox),
                         [](const auto& browser) { return std::string(browser.param.name); });
