#include "KestroBase/Text.h"
#include "KestroCore/AXResolver.h"
#include "KestroCore/FrameCapturer.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/ManualQueue.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Applications.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XConnection.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/FixtureApp.h"
#include "tests/support/TempDataDir.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>

// Xlib comes after gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/shape.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

using namespace kestro;
using kestro::testing::DesktopSession;
namespace x11 = platform::linux_x11;
namespace ax = platform::ax;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the GLib main context (where AT-SPI events arrive) until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto start = Clock::now();
    while (since(start) < seconds) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void pumpFor(double seconds) {
    pumpUntil([] { return false; }, seconds);
}

// One desktop for the whole suite: two fixture windows (the second one overlapping the first)
// and zenity's password prompt, each in a process of its own.
class Desktop {
public:
    Desktop() : session({.accessibility = true}) {
        if (!session.ok()) {
            error = session.error();
            return;
        }
        fixture =
            session.spawn({kestro::testing::fixtureAppPath(), "--window-rect", "100,100,400,300"});
        second =
            session.spawn({kestro::testing::fixtureAppPath(), "--window-title", "Kestro Fixture 2",
                           "--window-rect", "300,150,400,300", "--focus", "password"});
        zenity = session.spawn({"zenity", "--password", "--title", "Kestro Zenity"});
        x = std::make_unique<x11::XConnection>();
        // Three programs starting at once on a busy machine may take a while.
        if (!x->ok() || !pumpUntil(
                            [&] {
                                return window("Kestro Fixture") && window("Kestro Fixture 2") &&
                                       window("Kestro Zenity");
                            },
                            60)) {
            error = "the test windows did not appear:";
            for (const x11::TopLevel& t : x11::listTopLevels(*x)) {
                if (t.viewable) {
                    error += " '" + x11::windowIdentity(*x, t.client).title.value_or("") + "'";
                }
            }
            return;
        }
        // Zenity lies at the origin; keep it clear of the fixtures.
        move("Kestro Zenity", 1200, 100);
        ok = true;
    }

    std::optional<x11::TopLevel> window(const std::string& title) {
        for (const x11::TopLevel& t : x11::listTopLevels(*x)) {
            if (t.viewable && x11::windowIdentity(*x, t.client).title == title) {
                return t;
            }
        }
        return std::nullopt;
    }

    void move(const std::string& title, int left, int top) {
        if (auto w = window(title)) {
            const std::uint32_t values[] = {static_cast<std::uint32_t>(left),
                                            static_cast<std::uint32_t>(top)};
            xcb_configure_window(x->xcb(), w->window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                 values);
            sync();
        }
    }
    void raise(const std::string& title) {
        if (auto w = window(title)) {
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(x->xcb(), w->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            sync();
        }
    }
    // Without a window manager the tests hand the keyboard to a window themselves.
    void focus(const std::string& title) {
        if (auto w = window(title)) {
            xcb_set_input_focus(x->xcb(), XCB_INPUT_FOCUS_POINTER_ROOT, w->window,
                                XCB_CURRENT_TIME);
            sync();
        }
    }
    void sync() {
        free(xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr));
        pumpFor(0.3);
    }

    DesktopSession session;
    std::unique_ptr<x11::XConnection> x;
    pid_t fixture = -1, second = -1, zenity = -1;
    bool ok = false;
    std::string error;
};

class AccessibilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop_ = new Desktop(); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_->ok) << desktop_->error;
        access_ = std::make_unique<x11::AtspiAccessibility>();
        ASSERT_TRUE(access_->ok());
        apps_ = std::make_unique<x11::X11Applications>();
        apps_->setToolkitNames([this](int pid) { return access_->applicationName(pid); });
        resolver_ = std::make_unique<AXResolver>(*access_, *apps_);
        // Every application has registered its tree once its windows answer.
        ASSERT_TRUE(pumpUntil([&] {
            return access_->application(desktop_->fixture) &&
                   access_->application(desktop_->second) && access_->application(desktop_->zenity);
        })) << "the applications never appeared on the accessibility bus";
    }

    // The global frame of the first element below the application's windows with that title.
    std::optional<Rect> frameOf(int pid, const std::string& title) {
        auto app = access_->application(pid);
        std::vector<platform::AXElementRef> pending;
        if (auto v = access_->copyAttributeValue(app, ax::children)) {
            pending = std::get<std::vector<platform::AXElementRef>>(*v);
        }
        while (!pending.empty()) {
            auto e = pending.back();
            pending.pop_back();
            auto t = access_->copyAttributeValue(e, ax::title);
            if (t && std::get<std::string>(*t) == title) {
                auto p = access_->copyAttributeValue(e, ax::position);
                auto s = access_->copyAttributeValue(e, ax::size);
                if (p && s) {
                    return Rect{std::get<Point>(*p), std::get<Size>(*s)};
                }
            }
            if (auto v = access_->copyAttributeValue(e, ax::children)) {
                for (auto& c : std::get<std::vector<platform::AXElementRef>>(*v)) {
                    pending.push_back(c);
                }
            }
        }
        return std::nullopt;
    }

    static Point center(const Rect& r) {
        return Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    }

    static Desktop* desktop_;
    std::unique_ptr<x11::AtspiAccessibility> access_;
    std::unique_ptr<x11::X11Applications> apps_;
    std::unique_ptr<AXResolver> resolver_;
};

Desktop* AccessibilityTest::desktop_ = nullptr;

// An application a test starts for itself, stopped however the test ends.
struct StopsWithTheTest {
    DesktopSession& session;
    pid_t pid;
    ~StopsWithTheTest() { session.stop(pid); }
};

} // namespace

TEST_F(AccessibilityTest, ElementAtPointInTheQtFixture) {
    desktop_->raise("Kestro Fixture");
    auto window = desktop_->window("Kestro Fixture");
    ASSERT_TRUE(window);
    struct Case {
        const char* title;
        const char* role;
        std::optional<std::string> subrole;
        bool secure;
    };
    const Case cases[] = {
        {"Name", "AXTextField", std::nullopt, false},
        {"Password", "AXTextField", "AXSecureTextField", true},
        {"Sign In", "AXButton", std::nullopt, false},
        {"Notes", "AXTextArea", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto frame = frameOf(desktop_->fixture, c.title);
        ASSERT_TRUE(frame);
        auto target = resolver_->target(center(*frame));
        ASSERT_TRUE(target);
        EXPECT_EQ(target->axRole, c.role);
        EXPECT_EQ(target->axSubrole, c.subrole);
        EXPECT_EQ(target->axTitle, c.title);
        EXPECT_EQ(target->isSecure, c.secure);
        EXPECT_EQ(target->windowTitle, "Kestro Fixture");
        EXPECT_EQ(target->appBundleID, "kestro-fixture");
        EXPECT_EQ(target->appName, "kestro-fixture");
        ASSERT_TRUE(target->frameInWindow);
        // Relative to the window, which lies at the X window's place.
        EXPECT_EQ(target->frameInWindow->origin.x, frame->origin.x - window->x);
        EXPECT_EQ(target->frameInWindow->origin.y, frame->origin.y - window->y);
        EXPECT_EQ(target->frameInWindow->size, frame->size);
        if (c.secure) {
            EXPECT_FALSE(target->axValue);
        }
    }
    auto name = resolver_->target(center(*frameOf(desktop_->fixture, "Name")));
    EXPECT_EQ(name->axValue, "Ada");
    // The text area's whole document is 2000 characters; 500 are kept.
    auto notes = resolver_->target(center(*frameOf(desktop_->fixture, "Notes")));
    ASSERT_TRUE(notes && notes->axValue);
    EXPECT_EQ(text::decodeUtf8(*notes->axValue).size(), 500u);
    EXPECT_TRUE(notes->axValue->starts_with("Line 0 of the notes."));
}

TEST_F(AccessibilityTest, StackingOrderPicksBetweenOverlappingWindows) {
    // Both fixtures cover (350, 200); whichever is on top answers.
    const Point overlap{350, 200};
    desktop_->raise("Kestro Fixture 2");
    auto top = resolver_->target(overlap);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->windowTitle, "Kestro Fixture 2");
    desktop_->raise("Kestro Fixture");
    top = resolver_->target(overlap);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->windowTitle, "Kestro Fixture");
    // Over the bare desktop nothing lies.
    EXPECT_FALSE(resolver_->target(Point{1000, 900}));
}

// A window over everything that lets clicks through (as the recording frames do) is not what a
// click touched; once it takes input it is.
TEST_F(AccessibilityTest, ClickThroughWindowsAreNotHit) {
    desktop_->raise("Kestro Fixture");
    auto button = frameOf(desktop_->fixture, "Sign In");
    ASSERT_TRUE(button);
    xcb_connection_t* c = desktop_->x->xcb();
    const xcb_window_t cover = xcb_generate_id(c);
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, desktop_->x->root(), 0, 0, 1920, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, cover,
                         0, 0, 0, nullptr);
    xcb_map_window(c, cover);
    desktop_->sync();

    auto target = resolver_->target(center(*button));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->axTitle, "Sign In");
    EXPECT_EQ(target->windowTitle, "Kestro Fixture");

    // Input follows the bounding shape again: the cover is hit.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, cover, 0, 0, XCB_NONE);
    desktop_->sync();
    target = resolver_->target(center(*button));
    EXPECT_FALSE(target && target->axTitle == "Sign In");

    xcb_destroy_window(c, cover);
    desktop_->sync();
}

TEST_F(AccessibilityTest, ZenityPasswordPrompt) {
    desktop_->raise("Kestro Zenity");
    auto frame = frameOf(desktop_->zenity, "Kestro Zenity");
    ASSERT_TRUE(frame);
    // Its one text element is the password entry; find it through the secure-field search.
    desktop_->focus("Kestro Zenity");
    auto rects = resolver_->secureFieldRects();
    ASSERT_EQ(rects.size(), 1u);
    auto target = resolver_->target(center(rects[0]));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->axRole, "AXTextField");
    EXPECT_EQ(target->axSubrole, "AXSecureTextField");
    EXPECT_TRUE(target->isSecure);
    EXPECT_FALSE(target->axValue);
    EXPECT_EQ(target->windowTitle, "Kestro Zenity");
    EXPECT_EQ(target->appBundleID, "Zenity"); // no desktop file: the window class
    EXPECT_EQ(target->appName, "zenity");     // the toolkit's name comes before the class
    ASSERT_TRUE(target->frameInWindow);
    EXPECT_EQ(target->frameInWindow->origin.x, rects[0].origin.x - frame->origin.x);
    // The field lies inside the dialog.
    EXPECT_GE(rects[0].origin.x, frame->origin.x);
    EXPECT_LE(rects[0].origin.x + rects[0].size.width, frame->origin.x + frame->size.width);
    // GTK puts the keyboard in the entry.
    std::optional<AXTarget> focused;
    EXPECT_TRUE(pumpUntil([&] {
        focused = resolver_->focusedTarget();
        return focused && focused->isSecure;
    }));
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, *target);
}

TEST_F(AccessibilityTest, SecureFieldRectsCoverThePasswordFieldOfTheFrontWindow) {
    desktop_->raise("Kestro Fixture");
    desktop_->focus("Kestro Fixture");
    auto front = apps_->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, desktop_->fixture);
    auto password = frameOf(desktop_->fixture, "Password");
    ASSERT_TRUE(password);
    EXPECT_EQ(resolver_->secureFieldRects(), std::vector<Rect>{*password});

    desktop_->focus("Kestro Fixture 2");
    auto second = frameOf(desktop_->second, "Password");
    ASSERT_TRUE(second);
    EXPECT_EQ(resolver_->secureFieldRects(), std::vector<Rect>{*second});
}

// The front window's secure fields read now, off the main thread, through the backend's search.
std::optional<std::vector<Rect>> searchOffTheMainThread(const AXResolver& resolver) {
    AXResolver::SecureFieldReader reader = resolver.secureFieldReader();
    std::optional<std::vector<Rect>> found;
    std::thread([&] { found = reader(); }).join();
    return found;
}

// The resolver's walk through attribute reads, with other limits than its own: false when it
// would go past them.
bool walkAttributes(platform::Accessibility& a, const platform::AXElementRef& e, int maxVisited,
                    int maxDepth, int depth, int& visited, std::vector<Rect>& into) {
    if (visited >= maxVisited || depth >= maxDepth) {
        return false;
    }
    ++visited;
    auto text = [&](std::string_view attribute) -> std::optional<std::string> {
        auto v = a.copyAttributeValue(e, attribute);
        auto* t = v ? std::get_if<std::string>(&*v) : nullptr;
        return t ? std::optional(*t) : std::nullopt;
    };
    if (text(ax::subrole) == ax::secureTextField || text(ax::role) == ax::secureTextField) {
        auto p = a.copyAttributeValue(e, ax::position);
        auto s = a.copyAttributeValue(e, ax::size);
        if (p && s) {
            into.push_back(Rect{std::get<Point>(*p), std::get<Size>(*s)});
        }
        return true;
    }
    if (auto v = a.copyAttributeValue(e, ax::children)) {
        for (const auto& c : std::get<std::vector<platform::AXElementRef>>(*v)) {
            if (!walkAttributes(a, c, maxVisited, maxDepth, depth + 1, visited, into)) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(AccessibilityTest, SecureFieldSearchFindsWhatTheWalkFinds) {
    // Qt windows near and past the walk's limits: password fields 27 and 29 levels below the
    // window and one after 400 labels; and fields 30 and 41 levels below another.
    const pid_t deep = desktop_->session.spawn(
        {kestro::testing::fixtureAppPath(), "--window-title", "Kestro Fixture Deep",
         "--window-rect", "0,0,1300,1000", "--extra-labels", "400", "--nested-passwords", "26,28",
         "--late-password", "1"});
    const StopsWithTheTest stop{desktop_->session, deep};
    const pid_t deeper = desktop_->session.spawn(
        {kestro::testing::fixtureAppPath(), "--window-title", "Kestro Fixture Deeper",
         "--window-rect", "0,0,600,600", "--nested-passwords", "29,40"});
    const StopsWithTheTest stopDeeper{desktop_->session, deeper};
    ASSERT_TRUE(pumpUntil([&] {
        return desktop_->window("Kestro Fixture Deep") && access_->application(deep) &&
               desktop_->window("Kestro Fixture Deeper") && access_->application(deeper);
    }));

    // The slow answers of a loaded desktop can leave an application alone for a while, so that
    // no window is found, or fail the search, as they must: each read is tried again until it
    // finds that many fields. Past the limits, the fields are never known.
    auto settle = [&](const std::function<std::optional<std::vector<Rect>>()>& read,
                      std::optional<std::size_t> fields) {
        std::optional<std::vector<Rect>> found;
        if (!fields) {
            found = read();
            EXPECT_FALSE(found) << found->size() << " fields";
            return found;
        }
        EXPECT_TRUE(pumpUntil(
            [&] {
                found = read();
                return found && found->size() == *fields;
            },
            30));
        return found;
    };
    struct Case {
        const char* title;
        std::optional<std::size_t> fields;
    };
    // The walk's own limits: the depth of the fields below the second deep window leaves where
    // they lie unknown.
    for (const Case& c : {Case{"Kestro Fixture", 1}, Case{"Kestro Zenity", 1},
                          Case{"Kestro Fixture Deeper", {}}, Case{"Kestro Fixture Deep", 4}}) {
        SCOPED_TRACE(c.title);
        desktop_->raise(c.title);
        desktop_->focus(c.title);
        const auto walked = settle([&] { return resolver_->readSecureFieldRects(); }, c.fields);
        const auto searched = settle([&] { return searchOffTheMainThread(*resolver_); }, c.fields);
        EXPECT_EQ(searched, walked);
    }

    // Fewer elements visited in the window in front: the labels use up the count before the
    // late field, and the walk knows no fields; with enough, it finds them all.
    auto window = access_->copyAttributeValue(access_->application(deep), ax::focusedWindow);
    ASSERT_TRUE(window);
    const auto element = std::get<platform::AXElementRef>(*window);
    for (const Case& c : {Case{"300 elements", {}}, Case{"4000 elements", 4}}) {
        SCOPED_TRACE(c.title);
        const int most = c.fields ? 4000 : 300;
        const auto walked = settle(
            [&]() -> std::optional<std::vector<Rect>> {
                std::vector<Rect> rects;
                int visited = 0;
                if (!walkAttributes(*access_, element, most, AXResolver::maxDepth, 0, visited,
                                    rects)) {
                    return std::nullopt;
                }
                return rects;
            },
            c.fields);
        const auto searched = settle(
            [&] {
                auto search = access_->secureFieldSearch(element, most, AXResolver::maxDepth);
                std::optional<std::vector<Rect>> found;
                std::thread([&] { found = search->run(); }).join();
                return found;
            },
            c.fields);
        EXPECT_EQ(searched, walked);
    }
}

TEST_F(AccessibilityTest, SecureFieldSearchOfAHungApplicationFails) {
    desktop_->raise("Kestro Fixture 2");
    desktop_->focus("Kestro Fixture 2");
    // The window is chosen while it answers; the search runs once it no longer does.
    AXResolver::SecureFieldReader reader = resolver_->secureFieldReader();
    ASSERT_EQ(::kill(desktop_->second, SIGSTOP), 0);
    const auto start = Clock::now();
    std::optional<std::vector<Rect>> found{std::vector<Rect>{}};
    std::thread([&] { found = reader(); }).join();
    const double waited = since(start);
    ::kill(desktop_->second, SIGCONT);
    pumpFor(0.5);
    EXPECT_FALSE(found) << "a tree that could not be read must not pass for one without fields";
    EXPECT_LT(waited, 6.0); // one call's time-out, within the search's limit
    // Answering again, it is searched again (late answers of the failed search are let go).
    EXPECT_TRUE(pumpUntil([&] {
        auto again = searchOffTheMainThread(*resolver_);
        return again && again->size() == 1;
    }));
}

// The application in front opens a second window, which takes the keyboard, and a frame is
// taken at once: before this process has handled what the application said of the change (the
// capture's thread may be busy), and while it handles it. Its password field is covered, or the
// frame counts as failed; never is it left bare because the window behind was searched.
TEST_F(AccessibilityTest, SecureFieldsOfAWindowJustOpenedAreCovered) {
    const std::string title = "Kestro Fixture Dialog";
    const std::string dialogTitle = title + " Sign In";
    const pid_t app = desktop_->session.spawn({kestro::testing::fixtureAppPath(), "--window-title",
                                               title, "--window-rect", "100,500,400,300", "--focus",
                                               "button", "--sign-in-dialog", "900,600,300,120"});
    const StopsWithTheTest stop{desktop_->session, app};
    ASSERT_TRUE(
        pumpUntil([&] { return desktop_->window(title) && access_->application(app); }, 30));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    auto press = [&](const char* key) {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
    };
    auto activeTitle = [&] {
        const auto active = x11::activeTopLevel(*desktop_->x, x11::listTopLevels(*desktop_->x));
        return active ? x11::windowIdentity(*desktop_->x, active->client).title.value_or("")
                      : std::string();
    };
    auto inside = [](const Rect& r, const x11::TopLevel& w) {
        return r.origin.x >= w.x && r.origin.y >= w.y &&
               r.origin.x + r.size.width <= w.x + w.width + 2 * w.border &&
               r.origin.y + r.size.height <= w.y + w.height + 2 * w.border;
    };

    int covered = 0, failed = 0;
    for (const bool pumping : {false, true}) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(pumping ? "pumping" : "not pumping") + ", round " +
                         std::to_string(round));
            desktop_->raise(title);
            desktop_->focus(title);
            const auto main = desktop_->window(title);
            ASSERT_TRUE(main);
            // As the last frame found it: the main window in front, its field covered.
            ASSERT_TRUE(pumpUntil([&] {
                const auto rects = resolver_->readSecureFieldRects();
                return rects && rects->size() == 1 && inside(rects->front(), *main);
            }));

            press("space"); // "Sign In" opens the dialog, which takes the keyboard
            const auto start = Clock::now();
            while (activeTitle() != dialogTitle && since(start) < 10) {
                if (pumping) {
                    g_main_context_iteration(nullptr, FALSE);
                }
            }
            ASSERT_EQ(activeTitle(), dialogTitle);
            const std::optional<std::vector<Rect>> found = searchOffTheMainThread(*resolver_);
            const auto dialog = desktop_->window(dialogTitle);
            ASSERT_TRUE(dialog);
            if (!found) {
                ++failed;
            } else {
                EXPECT_TRUE(std::any_of(found->begin(), found->end(), [&](const Rect& r) {
                    return inside(r, *dialog);
                })) << "the dialog's password field was left bare";
                covered += std::any_of(found->begin(), found->end(),
                                       [&](const Rect& r) { return inside(r, *dialog); });
            }

            // Settled, the dialog is what is searched.
            EXPECT_TRUE(pumpUntil([&] {
                const auto rects = resolver_->readSecureFieldRects();
                return rects && rects->size() == 1 && inside(rects->front(), *dialog);
            }));

            press("Escape");
            ASSERT_TRUE(pumpUntil([&] { return !desktop_->window(dialogTitle); }));
        }
    }
    XCloseDisplay(display);
    RecordProperty("covered", covered);
    RecordProperty("failed", failed);
    // Failing every frame would be safe, and useless.
    EXPECT_GT(covered, 0);
}

TEST_F(AccessibilityTest, FocusedElementFromEventsAndBySearch) {
    desktop_->raise("Kestro Fixture");
    desktop_->focus("Kestro Fixture");
    // Found by searching the front window: this backend saw no event yet.
    x11::AtspiAccessibility fresh;
    x11::X11Applications apps;
    AXResolver searching(fresh, apps);
    auto focused = searching.focusedTarget();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->axTitle, "Name");
    EXPECT_EQ(focused->windowTitle, "Kestro Fixture");
    // The same element as the one under the pointer there, field by field: role, value,
    // application, window and frame.
    EXPECT_EQ(*focused, *resolver_->target(center(*frameOf(desktop_->fixture, "Name"))));

    // Tab moves the focus; the event tells which element has it now.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const KeyCode tab = XKeysymToKeycode(display, XStringToKeysym("Tab"));
    XTestFakeKeyEvent(display, tab, True, 0);
    XTestFakeKeyEvent(display, tab, False, 0);
    XFlush(display);
    std::optional<AXTarget> now;
    EXPECT_TRUE(pumpUntil([&] {
        now = resolver_->focusedTarget();
        return now && now->axTitle == "Password";
    }));
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->isSecure);
    EXPECT_EQ(now->axSubrole, "AXSecureTextField");
    EXPECT_FALSE(now->axValue);
    EXPECT_EQ(*now, *resolver_->target(center(*frameOf(desktop_->fixture, "Password"))));
    // Back to the name field for the other tests.
    XTestFakeKeyEvent(display, tab, True, 0);
    XTestFakeKeyEvent(display, tab, False, 0);
    XTestFakeKeyEvent(display, tab, True, 0);
    XTestFakeKeyEvent(display, tab, False, 0);
    XTestFakeKeyEvent(display, tab, True, 0);
    XTestFakeKeyEvent(display, tab, False, 0);
    XFlush(display);
    XCloseDisplay(display);
    pumpFor(0.3);
}

// A search for the focus stops at a bound, and a focused element below it may be a password
// field it missed: the focus then cannot be told, which is not the same as nothing having it.
TEST_F(AccessibilityTest, AFocusBelowTheSearchBoundCannotBeTold) {
    struct Case {
        int levels;
        bool found;
    } cases[] = {{5, true}, {40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const std::string title = "Kestro Deep Entry " + std::to_string(c.levels);
        kestro::testing::TempDataDir scratch;
        const pid_t pid = desktop_->session.spawn(
            {"/usr/bin/python3", kestro::testing::gtk3DeepEntryPath(), title,
             std::to_string(c.levels), (scratch.root() / "entry.txt").string()});
        ASSERT_GT(pid, 0);
        const StopsWithTheTest stops{desktop_->session, pid};
        ASSERT_TRUE(pumpUntil(
            [&] { return access_->application(pid) && desktop_->window(title).has_value(); }, 30))
            << "the window has no accessibility tree";
        desktop_->raise(title);
        desktop_->focus(title);

        // How deep the entry lies below its window, by a walk without bounds.
        int depth = -1;
        std::vector<std::pair<platform::AXElementRef, int>> pending;
        if (auto v = access_->copyAttributeValue(access_->application(pid), ax::children)) {
            for (auto& window : std::get<std::vector<platform::AXElementRef>>(*v)) {
                pending.emplace_back(window, 0);
            }
        }
        while (!pending.empty() && depth < 0) {
            auto [e, d] = pending.back();
            pending.pop_back();
            if (access_->copyAttributeValue(e, ax::role) ==
                platform::AXValue{std::string("AXTextField")}) {
                depth = d;
            }
            if (auto v = access_->copyAttributeValue(e, ax::children)) {
                for (auto& child : std::get<std::vector<platform::AXElementRef>>(*v)) {
                    pending.emplace_back(child, d + 1);
                }
            }
        }
        std::printf("[ figure ] the entry inside %d boxes lies %d accessible levels below its "
                    "window\n",
                    c.levels, depth);
        ASSERT_GT(depth, c.levels);

        // A backend that saw no notification of the focus searches the front window for it.
        x11::AtspiAccessibility fresh;
        ASSERT_TRUE(fresh.ok());
        const platform::AXRead read =
            fresh.readAttributeValue(fresh.systemWide(), ax::focusedUIElement);
        if (c.found) {
            ASSERT_EQ(read.error, platform::AXError::success);
            const auto* focused = std::get_if<platform::AXElementRef>(&*read.value);
            ASSERT_TRUE(focused);
            EXPECT_EQ(fresh.copyAttributeValue(*focused, ax::role),
                      platform::AXValue{std::string("AXTextField")});
        } else {
            EXPECT_EQ(read.error, platform::AXError::cannotComplete);
            EXPECT_FALSE(read.value);
            AXResolver resolver(fresh, *apps_);
            EXPECT_TRUE(resolver.focusForKey(true).unknown);
        }
        // A backend that saw the notification knows the focus without a search, below the
        // bound too.
        std::optional<platform::AXValue> notifiedRole;
        EXPECT_TRUE(pumpUntil([&] {
            const platform::AXRead notified =
                access_->readAttributeValue(access_->systemWide(), ax::focusedUIElement);
            const auto* focused =
                notified.value ? std::get_if<platform::AXElementRef>(&*notified.value) : nullptr;
            notifiedRole = focused ? access_->copyAttributeValue(*focused, ax::role) : std::nullopt;
            return notifiedRole == platform::AXValue{std::string("AXTextField")};
        })) << "the entry that said it has the focus is not found";
        std::printf("[ figure ] the entry inside %d boxes: %s by a search, %s after its "
                    "notification\n",
                    c.levels, read.value ? "found" : "not found",
                    notifiedRole ? "found" : "not found");
    }
    desktop_->focus("Kestro Fixture");
}

TEST_F(AccessibilityTest, ItsOwnProcessIsNeverAsked) {
    // Taken for this process, the fixture is known from X alone, at once.
    x11::AtspiAccessibility::Options options;
    options.ownProcessID = desktop_->fixture;
    x11::AtspiAccessibility self(options);
    AXResolver resolver(self, *apps_);
    desktop_->raise("Kestro Fixture");
    desktop_->focus("Kestro Fixture");
    auto window = desktop_->window("Kestro Fixture");
    ASSERT_TRUE(window);
    const auto start = Clock::now();
    auto target = resolver.target(Point{150, 150});
    auto focused = resolver.focusedTarget();
    auto rects = resolver.secureFieldRects();
#if defined(__SANITIZE_ADDRESS__)
    // Every X round trip of the sanitizer build is several times slower; bus calls still are
    // slower than that.
    EXPECT_LT(since(start), 0.4);
#else
    EXPECT_LT(since(start), 0.15);
#endif
    ASSERT_TRUE(target);
    EXPECT_EQ(target->axRole, "AXWindow");
    EXPECT_EQ(target->windowTitle, "Kestro Fixture");
    EXPECT_EQ(target->appBundleID, "kestro-fixture");
    EXPECT_EQ(target->frameInWindow, Rect::make(0, 0, window->width, window->height));
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->axRole, "AXWindow");
    EXPECT_TRUE(rects.empty());
}

TEST_F(AccessibilityTest, AnApplicationInFrontWithoutATreeCannotBeToldSafe) {
    // A window of a program that is not on the accessibility bus, with the keyboard.
    const std::string title = "Kestro Without Tree";
    const pid_t owner = desktop_->session.spawn(
        {"xmessage", "-title", title, "-geometry", "+600+450", "no accessibility here"});
    ASSERT_GT(owner, 0);
    ASSERT_TRUE(pumpUntil([&] { return desktop_->window(title).has_value(); }))
        << "xmessage never showed its window";
    desktop_->raise(title);
    desktop_->focus(title);
    auto front = apps_->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, owner);

    // Nothing could be asked: no key keeps its text, no frame passes for one without fields.
    const AXResolver::Focus focus = resolver_->focusForKey(true);
    EXPECT_TRUE(focus.unknown);
    EXPECT_FALSE(resolver_->readSecureFieldRects());
    EXPECT_FALSE(searchOffTheMainThread(*resolver_));

    desktop_->session.stop(owner);
    desktop_->focus("Kestro Fixture");
    // An application that answers is told apart again.
    EXPECT_FALSE(resolver_->focusForKey(true).unknown);
    EXPECT_TRUE(resolver_->readSecureFieldRects());
}

TEST_F(AccessibilityTest, AHungApplicationCostsOneTimeOut) {
    desktop_->raise("Kestro Fixture 2");
    desktop_->focus("Kestro Fixture 2");
    ASSERT_EQ(::kill(desktop_->second, SIGSTOP), 0);
    auto start = Clock::now();
    auto target = resolver_->target(Point{500, 300});
    const double pointTime = since(start);
    start = Clock::now();
    auto rects = resolver_->secureFieldRects();
    auto focused = resolver_->focusedTarget();
    const double restTime = since(start);
    // Left alone, it cannot be asked which window is in front: that is no empty window.
    const auto read = resolver_->readSecureFieldRects();
    const auto searched = searchOffTheMainThread(*resolver_);
    ::kill(desktop_->second, SIGCONT);
    pumpFor(0.5);
    // Each call waits 200 ms at most, and the application is then left alone.
    EXPECT_LT(pointTime, 0.6);
    EXPECT_LT(restTime, 0.6);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->windowTitle, "Kestro Fixture 2"); // from X
    EXPECT_TRUE(rects.empty());
    EXPECT_FALSE(read);
    EXPECT_FALSE(searched);

    // Once it answers again it is asked again.
    std::optional<AXTarget> later;
    EXPECT_TRUE(pumpUntil([&] {
        later = resolver_->target(Point{500, 300});
        return later && later->axRole != "AXWindow";
    }));
}

TEST_F(AccessibilityTest, ApplicationNameFromTheDesktopFile) {
    kestro::testing::TempDataDir data;
    kestro::testing::writeFile(data.dataHome() / "applications" / "org.example.FixtureApp.desktop",
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Fixture Deluxe\n"
                               "Name[de]=Vorrichtung\n"
                               "StartupWMClass=kestro-fixture\n"
                               "Exec=kestro-fixture-app\n");
    const char* lang = std::getenv("LANG");
    const std::string saved = lang ? lang : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C.UTF-8", 1);
    x11::X11Applications apps;
    auto app = apps.runningApplication(desktop_->fixture);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "org.example.FixtureApp");
    EXPECT_EQ(app->localizedName, "Fixture Deluxe");
    ::setenv("LANG", "de_AT.UTF-8", 1);
    x11::X11Applications german; // an identity is kept for the life of the process
    EXPECT_EQ(german.runningApplication(desktop_->fixture)->localizedName, "Vorrichtung");
    if (lang) {
        ::setenv("LANG", saved.c_str(), 1);
    } else {
        ::unsetenv("LANG");
    }
    EXPECT_FALSE(apps.runningApplication(999999));
}

TEST_F(AccessibilityTest, PasswordFieldsAreBlackInTheWrittenFrame) {
    desktop_->raise("Kestro Fixture");
    desktop_->focus("Kestro Fixture");
    const std::vector<Rect> secure = resolver_->secureFieldRects();
    ASSERT_EQ(secure.size(), 1u);
    auto name = frameOf(desktop_->fixture, "Name");
    ASSERT_TRUE(name);

    // One display at the origin with one pixel a point: the rectangles are the pixels.
    x11::X11ScreenCapture capture;
    auto content = capture.shareableContent();
    ASSERT_TRUE(content && content->displays.size() == 1);
    platform::fake::ManualClock clock;
    platform::fake::ManualQueue queue(clock);
    FrameCapturer capturer(capture, queue);
    kestro::testing::TempDataDir dir;
    const auto file = dir.root() / "000001.png";
    std::optional<std::optional<Size>> answer;
    capturer.captureAndSave(content->displays[0].displayID, 1920, 1080, secure, file,
                            [&](std::optional<Size> size) { answer = size; });
    ASSERT_TRUE(pumpUntil([&] {
        queue.drain();
        return answer.has_value();
    }));
    ASSERT_TRUE(*answer);
    auto image = ImageCodec::readPNG(file);
    ASSERT_TRUE(image);
    auto black = [&](int x, int y) {
        const std::uint8_t* p = image->pixel(x, y);
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    };
    const Rect& field = secure[0];
    for (int y = static_cast<int>(field.origin.y);
         y < static_cast<int>(field.origin.y + field.size.height); ++y) {
        for (int x = static_cast<int>(field.origin.x);
             x < static_cast<int>(field.origin.x + field.size.width); ++x) {
            ASSERT_TRUE(black(x, y)) << x << "," << y;
        }
    }
    // The name field beside it is left as it is.
    int lit = 0;
    for (int x = static_cast<int>(name->origin.x); x < name->origin.x + name->size.width; ++x) {
        lit += black(x, static_cast<int>(name->origin.y + name->size.height / 2)) ? 0 : 1;
    }
    EXPECT_GT(lit, name->size.width / 2);
}
