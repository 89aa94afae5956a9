// The palette on a private desktop with a window manager: the global hotkey opens it with the
// keyboard, typing and Return cast, Escape and focus elsewhere close it, key frames leave it
// out, and it looks right with and without a compositing manager.
// Qt and the test framework come before the X11 headers, whose macros (None, KeyPress, Bool)
// would break them.
#include "Kestro/palette/PaletteView.h"
#include "Kestro/palette/PaletteWindow.h"
#include "KestroCore/HotkeyEngine.h"
#include "platform/Clock.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/FixtureApp.h"
#include "tests/support/linux/WindowManager.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/linux/GLibMainQueue.h"
#include "platform/linux/X11EventTaps.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11SurfaceWindows.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XConnection.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

using namespace kestro;
namespace x11 = kestro::platform::linux_x11;
using kestro::testing::DesktopSession;

namespace {

using Rgb = std::array<int, 3>;
constexpr Rgb wallpaper = {64, 128, 192};

std::filesystem::path artifactFolder() {
    const auto folder = std::filesystem::current_path() / "artifacts";
    std::filesystem::create_directories(folder);
    return folder;
}

// The whole primary display, as key frames take it; without this process's own windows when
// `withoutOwn`.
std::optional<Image> shootScreen(x11::X11ScreenCapture& capture, bool withoutOwn = false) {
    auto content = capture.shareableContent();
    if (!content || content->displays.empty()) {
        return std::nullopt;
    }
    std::vector<platform::ShareableWindow> own;
    if (withoutOwn) {
        for (const auto& w : content->windows) {
            if (w.owningProcessID == static_cast<int>(::getpid())) {
                own.push_back(w);
            }
        }
    }
    const auto& d = content->displays.front();
    auto shot = capture.screenshot(d, own, platform::ScreenshotConfiguration{d.width, d.height});
    return shot ? std::optional<Image>(std::move(shot->image)) : std::nullopt;
}

QImage toQImage(const Image& image) {
    return QImage(image.rgba.data(), image.width, image.height, image.width * 4,
                  QImage::Format_RGBA8888_Premultiplied)
        .copy();
}

class PaletteDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_ = new DesktopSession();
        ASSERT_TRUE(session_->ok()) << session_->error();
        x_ = new x11::XConnection();
        ASSERT_TRUE(x_->ok());
        setWallpaper();
        wm_ = kestro::testing::startWindowManager(*session_);
        ASSERT_GT(wm_, 0) << "openbox did not start";
        static int argc = 1;
        static char name[] = "kestro-palette-desktop-tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        app_ = new QApplication(argc, argv);
        surfaceQueue_ = new x11::GLibMainQueue();
        auto* native = app_->nativeInterface<QNativeInterface::QX11Application>();
        surfaces_ = new x11::X11SurfaceWindows(
            *surfaceQueue_, native ? static_cast<void*>(native->connection()) : nullptr);
        palette_ = new PaletteWindow(surfaces_);
    }

    static void TearDownTestSuite() {
        delete palette_;
        palette_ = nullptr;
        if (app_) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        delete surfaces_;
        delete surfaceQueue_;
        delete app_;
        delete x_;
        delete session_;
        surfaces_ = nullptr;
        surfaceQueue_ = nullptr;
        app_ = nullptr;
        x_ = nullptr;
        session_ = nullptr;
    }

    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            Skill s;
            s.name = "Skill " + std::to_string(i);
            s.trigger = "";
            skills_.push_back(s);
        }
        skills_[2].name = "Reconcile invoices";
        skills_[3].name = "<b>x</b> weekly report";
    }

    void TearDown() override { palette_->close(); }

    static bool waitFor(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            if (app_) {
                QTest::qWait(5);
            } else {
                usleep(10000);
            }
        }
        return true;
    }

    static void setWallpaper() {
        xcb_connection_t* c = x_->xcb();
        xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, x_->screen()->root_depth, pixmap, x_->root(), 1920, 1080);
        xcb_gcontext_t gc = xcb_generate_id(c);
        const auto pixel =
            static_cast<std::uint32_t>(wallpaper[0] << 16 | wallpaper[1] << 8 | wallpaper[2]);
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t all{0, 0, 1920, 1080};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
        xcb_free_gc(c, gc);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x_->root(), x_->atoms().xrootpmapId,
                            XCB_ATOM_PIXMAP, 32, 1, &pixmap);
        xcb_change_window_attributes(c, x_->root(), XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(c, 0, x_->root(), 0, 0, 0, 0);
        xcb_aux_sync_free(c);
    }

    static void xcb_aux_sync_free(xcb_connection_t* c) {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    static xcb_window_t inputFocus() {
        xcb_connection_t* c = x_->xcb();
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t w = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return w;
    }

    static void key(KeySym sym, bool down) {
        Display* d = x_->xlib();
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
        XFlush(d);
    }
    static void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    static void type(const std::string& text) {
        for (char ch : text) {
            tap(ch == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(ch)));
            QTest::qWait(10);
        }
    }

    PaletteWindow::Host host() {
        return PaletteWindow::Host{
            .skills = [this] { return skills_; },
            .skillData = skillData_ ? std::function([this] { return skillData_; })
                                    : std::function<std::shared_ptr<const SkillListData>()>(),
            .toggleRecording = [this] { ++toggles_; },
            .cast = [this](const Skill& s,
                           const std::map<std::string, std::string>&) { casts_.push_back(s.name); },
        };
    }

    // A focused window of another program, as when the user works in some application.
    xcb_window_t startFixture() {
        fixture_ = session_->spawn({kestro::testing::fixtureAppPath()});
        EXPECT_GT(fixture_, 0);
        xcb_window_t window = XCB_NONE;
        waitFor(
            [&] {
                for (const auto& top : x11::listTopLevels(*x_)) {
                    if (top.viewable && top.client != 0 &&
                        x11::windowIdentity(*x_, top.client).title ==
                            kestro::testing::fixtureWindowTitle) {
                        window = top.client;
                    }
                }
                return window != XCB_NONE && inputFocus() == window;
            },
            20);
        return window;
    }

    // Starts the hotkey engine on the desktop; Control-/ opens the palette as the program does.
    void startHotkeys() {
        taps_ = std::make_unique<x11::X11EventTaps>(queue_);
        engine_ = std::make_unique<HotkeyEngine>(*taps_, queue_, clock_);
        engine_->onEvent = [this](HotkeyEngine::Event e) {
            if (e == HotkeyEngine::Event::openPalette) {
                palette_->show(
                    host(), [this] { ++closed_; }, engine_->eventTimestamp());
            }
        };
        ASSERT_TRUE(engine_->start());
    }

    bool openedWithFocus() {
        QWidget* panel = palette_->panel();
        return panel && panel->isActiveWindow() && palette_->view() &&
               palette_->view()->queryField()->hasFocus() &&
               inputFocus() == static_cast<xcb_window_t>(panel->winId());
    }

    // What stands between the palette and openedWithFocus(), for a failure's message.
    static std::string focusReport() {
        QWidget* panel = palette_->panel();
        std::string report = "open " + std::to_string(palette_->isOpen());
        if (panel) {
            report +=
                ", active " + std::to_string(panel->isActiveWindow()) + ", toolkit focus on it " +
                std::to_string(QGuiApplication::focusWindow() == panel->windowHandle()) +
                ", query focused " + std::to_string(palette_->view()->queryField()->hasFocus()) +
                ", keyboard on it " +
                std::to_string(inputFocus() == static_cast<xcb_window_t>(panel->winId()));
        }
        return report;
    }

    void pressControlSlash() {
        key(XK_Control_L, true);
        tap(XK_slash);
        key(XK_Control_L, false);
    }

    static inline DesktopSession* session_ = nullptr;
    static inline x11::XConnection* x_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline PaletteWindow* palette_ = nullptr;
    static inline x11::GLibMainQueue* surfaceQueue_ = nullptr;
    static inline x11::X11SurfaceWindows* surfaces_ = nullptr;
    static inline pid_t wm_ = -1;

    std::vector<Skill> skills_;
    std::shared_ptr<const SkillListData> skillData_;
    std::vector<std::string> casts_;
    int toggles_ = 0;
    int closed_ = 0;
    pid_t fixture_ = -1;
    platform::linux_x11::GLibMainQueue queue_;
    platform::SystemClock clock_;
    std::unique_ptr<x11::X11EventTaps> taps_;
    std::unique_ptr<HotkeyEngine> engine_;
};

TEST_F(PaletteDesktop, ControlSlashOpensWithTheKeyboardAndReturnCasts) {
    const xcb_window_t fixture = startFixture();
    ASSERT_NE(fixture, XCB_NONE) << "the fixture application never took the focus";
    startHotkeys();

    pressControlSlash();
    ASSERT_TRUE(waitFor([&] { return openedWithFocus(); }, 10))
        << "palette open: " << palette_->isOpen() << ", X focus " << inputFocus();
    QWidget* panel = palette_->panel();
    // The window manager's configure can trail the focus on a loaded machine.
    const QPoint placement =
        PaletteWindow::placement(QGuiApplication::primaryScreen()->availableGeometry());
    waitFor([&] { return panel->geometry().topLeft() == placement; }, 5);
    EXPECT_EQ(panel->geometry().topLeft(), placement);

    type("rec");
    ASSERT_TRUE(waitFor([] { return palette_->view()->queryField()->text() == "rec"; }, 15));
    tap(XK_Return);
    ASSERT_TRUE(waitFor([&] { return !casts_.empty(); }, 15));
    EXPECT_EQ(casts_, std::vector<std::string>{"Reconcile invoices"});
    ASSERT_TRUE(waitFor([] { return !palette_->isOpen(); }, 15));
    EXPECT_EQ(closed_, 1);
    session_->stop(fixture_);
}

// With thousands of skills the palette still opens at once, and keys typed as soon as it has the
// keyboard, before its query field has taken the focus, reach the field in order.
TEST_F(PaletteDesktop, ThousandsOfSkillsOpenAtOnceAndKeysTypedRightAwayReachTheQuery) {
    for (int i = 0; i < 3000; ++i) {
        Skill s;
        s.name = "Generated task number " + std::to_string(i) + " for the weekly review";
        s.trigger = "when asked about task " + std::to_string(i);
        s.summary = std::string(2000, 's');
        skills_.push_back(std::move(s));
    }
    skills_[1234].name = "Zebra quokka";
    skillData_ = SkillListData::make(skills_);
    // A window that logs what it is typed, focused as the user's work would be.
    kestro::testing::InputLogWindow beneath{artifactFolder() / "beneath-palette.log"};
    std::filesystem::remove(beneath.path);
    beneath.pid =
        session_->spawn({kestro::testing::inputLogAppPath(), "--log", beneath.path.string(),
                         "--window-title", "Beneath", "--window-rect", "100,100,400,300"});
    ASSERT_TRUE(waitFor([&] { return !beneath.lines("ready").empty(); }, 60));
    const auto [bx, by] = beneath.origin();
    XTestFakeMotionEvent(x_->xlib(), -1, bx + 50, by + 50, CurrentTime);
    XTestFakeButtonEvent(x_->xlib(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x_->xlib(), 1, False, CurrentTime);
    XFlush(x_->xlib());
    ASSERT_TRUE(waitFor(
        [&] {
            tap(XK_q);
            QTest::qWait(50);
            return beneath.typed().find('q') != std::string::npos;
        },
        20))
        << "the logging window never took the keyboard";
    const std::string before = beneath.typed();
    startHotkeys();

    const auto pressed = std::chrono::steady_clock::now();
    // Typed at once, before the palette can be up.
    key(XK_Control_L, true);
    tap(XK_slash);
    key(XK_Control_L, false);
    for (KeySym sym : {XK_z, XK_e, XK_b, XK_r, XK_a}) {
        tap(sym);
    }
    ASSERT_TRUE(waitFor(
        [&] {
            QWidget* panel = palette_->panel();
            return panel && inputFocus() == static_cast<xcb_window_t>(panel->winId());
        },
        10));
    const double openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed)
            .count();
    // Generous for a loaded machine; the freeze this guards against took seconds.
    EXPECT_LT(openMs, 2000);
    ASSERT_TRUE(waitFor([] { return palette_->view()->queryField()->text() == "zebra"; }, 15))
        << "query: " << palette_->view()->queryField()->text().toStdString();
    ASSERT_GE(palette_->view()->model().shownCount(), 1u);
    EXPECT_EQ(palette_->view()->model().shown()[0]->name, "Zebra quokka");
    tap(XK_Escape);
    ASSERT_TRUE(waitFor([] { return !palette_->isOpen(); }, 15));
    // None went to the window beneath.
    EXPECT_EQ(beneath.typed(), before);
    session_->stop(beneath.pid);
}

TEST_F(PaletteDesktop, EscapeAndFocusElsewhereCloseAtOnce) {
    const xcb_window_t fixture = startFixture();
    ASSERT_NE(fixture, XCB_NONE);
    startHotkeys();

    pressControlSlash();
    ASSERT_TRUE(waitFor([&] { return openedWithFocus(); }, 10));
    tap(XK_Escape);
    ASSERT_TRUE(waitFor([] { return !palette_->isOpen(); }, 15));
    EXPECT_EQ(closed_, 1);

    pressControlSlash();
    ASSERT_TRUE(waitFor([&] { return openedWithFocus(); }, 10));
    surfaces_->activate(fixture, 0);
    ASSERT_TRUE(waitFor([] { return !palette_->isOpen(); }, 15));
    EXPECT_EQ(closed_, 2);
    EXPECT_TRUE(casts_.empty());
    EXPECT_EQ(toggles_, 0);
    session_->stop(fixture_);
}

// The panel is kept and withdrawn between openings. Reopened before the toolkit has settled the
// loss of the keyboard from the previous close (0.4 s), it still takes the keyboard and still
// closes, and leaves the desktop, when the user clicks another window. So too when the window
// manager, busy, maps it again only after that delay: the toolkit then drops the previous
// opening's focus while the reopened panel waits for the keyboard.
TEST_F(PaletteDesktop, ReopenedQuicklyItStillClosesWhenAnotherWindowIsClicked) {
    kestro::testing::InputLogWindow other{artifactFolder() / "beside-palette.log"};
    std::filesystem::remove(other.path);
    other.pid = session_->spawn({kestro::testing::inputLogAppPath(), "--log", other.path.string(),
                                 "--window-title", "Beside", "--window-rect", "100,100,400,300"});
    ASSERT_TRUE(waitFor([&] { return !other.lines("ready").empty(); }, 60));
    const auto [ox, oy] = other.origin();
    startHotkeys();

    struct Case {
        const char* name;
        bool managerLags;
    };
    const Case cases[] = {
        {"the window manager keeps up", false},
        {"the window manager lags past the toolkit's delay", true},
    };
    int round = 0;
    std::size_t clicks = 0;
    for (const Case& c : cases) {
        for (int again = 0; again < 2; ++again, ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            pressControlSlash();
            ASSERT_TRUE(waitFor([&] { return openedWithFocus(); }, 10)) << focusReport();
            const auto panel = static_cast<xcb_window_t>(palette_->panel()->winId());
            const QWindow* handle = palette_->panel()->windowHandle();
            tap(XK_Escape);
            ASSERT_TRUE(waitFor([] { return !palette_->isOpen(); }, 15));
            const auto closedAt = std::chrono::steady_clock::now();

            // Stopped, the window manager leaves the map request and the activation queued.
            struct Held {
                pid_t pid;
                ~Held() {
                    if (pid > 0) {
                        ::kill(pid, SIGCONT);
                    }
                }
            } held{c.managerLags ? wm_ : -1};
            if (c.managerLags) {
                ASSERT_EQ(::kill(wm_, SIGSTOP), 0);
            }
            pressControlSlash();
            if (c.managerLags) {
                ASSERT_TRUE(waitFor([] { return palette_->isOpen(); }, 10));
                ASSERT_EQ(QGuiApplication::focusWindow(), handle)
                    << "the toolkit had settled the previous close; nothing was tested";
                ASSERT_TRUE(waitFor(
                    [&] { return !palette_->isOpen() || QGuiApplication::focusWindow() != handle; },
                    10))
                    << "the toolkit never dropped the previous opening's focus";
                ASSERT_TRUE(palette_->isOpen())
                    << "the end of the previous opening's focus closed the reopened palette";
                ::kill(wm_, SIGCONT);
                held.pid = -1;
            }
            ASSERT_TRUE(waitFor(
                [&] {
                    QWidget* p = palette_->panel();
                    return p && p->isActiveWindow() &&
                           inputFocus() == static_cast<xcb_window_t>(p->winId());
                },
                10))
                << "the reopened palette never took the keyboard: " << focusReport();
            if (!c.managerLags) {
                const double reopenMs = std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - closedAt)
                                            .count();
                ASSERT_LT(reopenMs, 400)
                    << "not reopened within the focus-out delay; nothing was tested";
            }
            EXPECT_EQ(static_cast<xcb_window_t>(palette_->panel()->winId()), panel)
                << "the native window is kept";
            ASSERT_TRUE(waitFor([] { return palette_->view()->queryField()->hasFocus(); }, 10));

            // The window manager now and then lets a click pass without focusing: click again
            // until the keyboard has moved.
            ASSERT_TRUE(waitFor(
                [&] {
                    XTestFakeMotionEvent(x_->xlib(), -1, ox + 50, oy + 50, CurrentTime);
                    XTestFakeButtonEvent(x_->xlib(), 1, True, CurrentTime);
                    XTestFakeButtonEvent(x_->xlib(), 1, False, CurrentTime);
                    XFlush(x_->xlib());
                    ++clicks;
                    return waitFor([&] { return inputFocus() != panel; }, 1);
                },
                10))
                << "the window manager never moved the keyboard to the clicked window";
            ASSERT_TRUE(waitFor([] { return !palette_->isOpen(); }, 10))
                << "the palette stayed open after another window took the keyboard";
            // A busy window manager handles a click made again long after the keyboard moved:
            // it must not land in the next round and take the keyboard from its palette.
            const auto pressed = [&] {
                return other.lines("press ").size() + other.lines("double ").size();
            };
            ASSERT_TRUE(waitFor([&] { return pressed() == clicks; }, 10))
                << "clicks made: " << clicks << ", pressed: " << pressed();
            EXPECT_EQ(closed_, 2 * (round + 1));
            // Withdrawn: no longer viewable on the desktop.
            ASSERT_TRUE(waitFor(
                [&] {
                    for (const auto& top : x11::listTopLevels(*x_)) {
                        if (top.client == panel && top.viewable) {
                            return false;
                        }
                    }
                    return true;
                },
                10));
        }
    }
    EXPECT_TRUE(casts_.empty());
    session_->stop(other.pid);
}

// A reopened palette shows what a first one shows: after a query was typed and another row
// chosen, the next opening has the empty query and the first row, in the same place.
TEST_F(PaletteDesktop, AReopenedPaletteLooksAsAFreshOne) {
    ASSERT_FALSE(surfaces_->compositing());
    x11::X11ScreenCapture capture;
    auto shoot = [&] { return shootScreen(capture); };
    auto settled = [] {
        PaletteView* v = palette_->view();
        return v && v->revealProgress() >= 1.0 && v->spinAngle() >= 360.0 &&
               v->queryField()->hasFocus();
    };
    const QPoint placement =
        PaletteWindow::placement(QGuiApplication::primaryScreen()->availableGeometry());

    palette_->show(host(), [this] { ++closed_; });
    ASSERT_TRUE(waitFor(settled, 10));
    waitFor([&] { return palette_->panel()->geometry().topLeft() == placement; }, 5);
    QTest::qWait(100);
    const auto first = shoot();
    ASSERT_TRUE(first);
    const QImage firstImage = toQImage(*first);

    QLineEdit* field = palette_->view()->queryField();
    QTest::keyClicks(field, "skill");
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_EQ(palette_->view()->model().selection(), 1u);
    palette_->close();
    palette_->show(host(), [this] { ++closed_; });
    EXPECT_TRUE(palette_->view()->queryField()->text().isEmpty());
    EXPECT_EQ(palette_->view()->model().selection(), 0u);
    EXPECT_LT(palette_->view()->revealProgress(), 1.0) << "it slides in again";
    ASSERT_TRUE(waitFor(settled, 10));
    waitFor([&] { return palette_->panel()->geometry().topLeft() == placement; }, 5);
    EXPECT_EQ(palette_->panel()->geometry().topLeft(), placement);
    QTest::qWait(100);
    const auto again = shoot();
    ASSERT_TRUE(again);
    const QImage againImage = toQImage(*again);
    EXPECT_TRUE(againImage.save(
        QString::fromStdString((artifactFolder() / "palette-reopened.png").string())));
    EXPECT_TRUE(firstImage.save(
        QString::fromStdString((artifactFolder() / "palette-first-opening.png").string())));

    // The panel's area alike, but for the query's blinking caret.
    const QRect area(placement, QSize(PaletteWindow::panelWidth, PaletteWindow::panelHeight));
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (firstImage.pixel(x, y) != againImage.pixel(x, y)) {
                ++differing;
            }
        }
    }
    EXPECT_LE(differing, 60);
    palette_->close();
    EXPECT_EQ(closed_, 2);
}

TEST_F(PaletteDesktop, KeyFramesLeaveItOutAndItLooksTheSameComposited) {
    x11::X11ScreenCapture capture;
    auto shoot = [&](bool withoutOwn) { return shootScreen(capture, withoutOwn); };
    auto rgbAt = [](const Image& image, QPoint p) {
        const std::uint8_t* px = image.pixel(p.x(), p.y());
        return Rgb{px[0], px[1], px[2]};
    };

    const auto before = shoot(false);
    ASSERT_TRUE(before);

    for (bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without one");
        pid_t manager = -1;
        if (composited) {
            manager = session_->spawn({"xcompmgr"});
            ASSERT_TRUE(waitFor([] { return surfaces_->compositing(); }, 10));
            QTest::qWait(200);
        }
        palette_->show(host(), [this] { ++closed_; });
        ASSERT_TRUE(waitFor(
            [] { return palette_->view() && palette_->view()->revealProgress() >= 1.0; }, 5));
        QTest::qWait(150);
        const QPoint origin = palette_->panel()->geometry().topLeft();
        const QPoint inBar =
            origin + palette_->view()->barRect().center().toPoint() + QPoint(60, 0);
        const QPoint transparent = origin + QPoint(30, 300);

        const auto all = shoot(false);
        ASSERT_TRUE(all);
        const QImage screen(all->rgba.data(), all->width, all->height, all->width * 4,
                            QImage::Format_RGBA8888_Premultiplied);
        const auto file = artifactFolder() / (composited ? "palette-open-composited.png"
                                                         : "palette-open-no-compositor.png");
        EXPECT_TRUE(screen.save(QString::fromStdString(file.string())));

        // The panel shows its bar, and its empty part shows the desktop, never black.
        const Rgb bar = rgbAt(*all, inBar);
        EXPECT_GT(bar[0], 200);
        EXPECT_GT(bar[2], 200);
        EXPECT_EQ(rgbAt(*all, transparent), wallpaper);

        // A key frame taken while it is open has the desktop where the panel is.
        const auto keyFrame = shoot(true);
        ASSERT_TRUE(keyFrame);
        EXPECT_EQ(rgbAt(*keyFrame, inBar), rgbAt(*before, inBar));
        EXPECT_EQ(rgbAt(*keyFrame, inBar), wallpaper);

        palette_->close();
        if (manager > 0) {
            session_->stop(manager);
            waitFor([] { return !surfaces_->compositing(); }, 10);
        }
    }
}

// Without a compositing manager nothing blends the panel with the desktop: the list slides in
// without its fade, so a pixel of it shows the desktop or the list's light material, never the
// dark shades a fade into an uncomposed window goes through.
TEST_F(PaletteDesktop, WithoutACompositorTheListNeverPassesThroughDark) {
    ASSERT_FALSE(surfaces_->compositing());
    x11::X11ScreenCapture capture;
    auto shoot = [&] { return shootScreen(capture); };
    auto save = [](const Image& image, const char* name) {
        EXPECT_TRUE(
            toQImage(image).save(QString::fromStdString((artifactFolder() / name).string())));
    };

    palette_->show(host(), [this] { ++closed_; });
    ASSERT_TRUE(palette_->view());
    const QPoint origin = palette_->panel()->geometry().topLeft();
    // In the list's top margin, once it is in place: only its material is painted there.
    const QPoint inList = origin + QPoint(PaletteWindow::panelWidth - 28 - 120, 20 + 40 + 8 + 3);
    int midway = 0;
    bool savedMidway = false;
    while (palette_->view() && palette_->view()->revealProgress() < 1.0) {
        const qreal progress = palette_->view()->revealProgress();
        const auto image = shoot();
        ASSERT_TRUE(image);
        const std::uint8_t* px = image->pixel(inList.x(), inList.y());
        const Rgb rgb{px[0], px[1], px[2]};
        const bool light = rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200;
        EXPECT_TRUE(rgb == wallpaper || light)
            << "at " << progress << ": " << rgb[0] << "," << rgb[1] << "," << rgb[2];
        if (light && progress > 0 && progress < 1) {
            ++midway;
            if (!savedMidway) {
                save(*image, "palette-no-compositor-mid-entrance.png");
                savedMidway = true;
            }
        }
        QCoreApplication::processEvents();
    }
    EXPECT_GT(midway, 0) << "no look at the list while it slid in";
    QTest::qWait(100);
    const auto rest = shoot();
    ASSERT_TRUE(rest);
    save(*rest, "palette-no-compositor-at-rest.png");
    const std::uint8_t* px = rest->pixel(inList.x(), inList.y());
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(px[c], 230) << "the light material, at rest too";
    }
    palette_->close();
}

} // namespace
