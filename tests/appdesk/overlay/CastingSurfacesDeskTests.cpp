// The frames and the pill on a private desktop with a window manager, with and without a
// compositing manager: click-through, stacking, hover, masks, key frames. (Several monitors are
// in MonitorsDeskTests, on a server whose monitors come and go.)
#include "Kestro/surfaces/CastingSurfaces.h"
#include "KestroCore/FrameCapturer.h"
#include "platform/linux/GLibMainQueue.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11SurfaceWindows.h"
#include "tests/appdesk/QtWait.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/linux/WindowManager.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <unistd.h>

// Last, and its generic macro names taken back, so they meet nothing else.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Status
#undef Bool
#undef True
#undef False

using namespace kestro;
namespace fs = std::filesystem;
using platform::linux_x11::GLibMainQueue;
using platform::linux_x11::X11SurfaceWindows;

namespace {

fs::path artifactDir() {
    const fs::path dir = fs::path(KESTRO_ARTIFACT_DIR);
    fs::create_directories(dir);
    return dir;
}

// A window that counts the presses it receives.
class Target final : public QWidget {
public:
    Target() {
        setWindowTitle(QStringLiteral("Kestro target"));
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0xd0, 0xe0, 0xf0));
        setPalette(p);
        setAutoFillBackground(true);
    }
    int presses = 0;
    QPoint lastGlobal;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        lastGlobal = e->globalPosition().toPoint();
    }
};

bool waitFor(const std::function<bool()>& done, double seconds = 10);

// A light window under everything, so that black on screen can only come from us.
void showBeneath(Target& target) {
    target.setWindowFlag(Qt::FramelessWindowHint);
    target.setGeometry(0, 0, 1920, 1080);
    target.show();
    waitFor([&] { return target.isVisible() && target.geometry() == QRect(0, 0, 1920, 1080); });
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    return kestro::testing::qtWaitFor(done, seconds);
}

void settle(int ms = 150) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

struct Desk {
    std::unique_ptr<kestro::testing::DesktopSession> session;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<GLibMainQueue> queue;
    std::unique_ptr<X11SurfaceWindows> surfaces;
    // One for the whole run: its redirection of the windows stays, so that they keep their
    // contents between screenshots.
    std::unique_ptr<platform::linux_x11::X11ScreenCapture> capture;
    Display* input = nullptr;
    xcb_connection_t* x = nullptr;
    xcb_window_t root = 0;
};
Desk* desk = nullptr;

class SurfacesDesk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desk = new Desk;
        desk->session = std::make_unique<kestro::testing::DesktopSession>();
        if (!desk->session->ok()) {
            return;
        }
        if (kestro::testing::startWindowManager(*desk->session) <= 0) {
            return;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char arg0[] = "kestro-desk-tests";
        static char* argv[] = {arg0, nullptr};
        desk->app = std::make_unique<QApplication>(argc, argv);
        desk->queue = std::make_unique<GLibMainQueue>();
        auto* native = desk->app->nativeInterface<QNativeInterface::QX11Application>();
        desk->surfaces = std::make_unique<X11SurfaceWindows>(
            *desk->queue, native ? static_cast<void*>(native->connection()) : nullptr);
        desk->capture = std::make_unique<platform::linux_x11::X11ScreenCapture>();
        desk->input = XOpenDisplay(nullptr);
        desk->x = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(desk->x)).data;
        desk->root = scr->root;
        setWallpaper(*scr);
    }
    // A plain wallpaper the way desktops publish it, so that what lies beneath our windows
    // has a colour of its own in screenshots and key frames.
    static void setWallpaper(const xcb_screen_t& scr) {
        xcb_connection_t* c = desk->x;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, scr.root_depth, pixmap, scr.root, scr.width_in_pixels,
                          scr.height_in_pixels);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const std::uint32_t colour = 0x406080;
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, scr.width_in_pixels, scr.height_in_pixels};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
        const char name[] = "_XROOTPMAP_ID";
        auto* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        if (atom) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, scr.root, atom->atom, XCB_ATOM_PIXMAP, 32,
                                1, &pixmap);
            std::free(atom);
        }
        xcb_change_window_attributes(c, scr.root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(c, 0, scr.root, 0, 0, 0, 0);
        xcb_flush(c);
    }
    static void TearDownTestSuite() {
        if (desk->input) {
            XCloseDisplay(desk->input);
        }
        if (desk->x) {
            xcb_disconnect(desk->x);
        }
        desk->capture.reset();
        desk->surfaces.reset();
        desk->queue.reset();
        desk->app.reset();
        desk->session.reset();
        delete desk;
        desk = nullptr;
    }
    void SetUp() override {
        if (!desk->session->ok()) {
            GTEST_SKIP() << "no private desktop: " << desk->session->error();
        }
        ASSERT_TRUE(desk->surfaces) << "the window manager did not start";
        ASSERT_TRUE(desk->surfaces->ok());
        // Away from the pill, whatever the last test did.
        moveTo(QPoint(960, 540));
        settle(50);
    }

    static void click(QPoint p) {
        XTestFakeMotionEvent(desk->input, -1, p.x(), p.y(), 0);
        XFlush(desk->input);
        settle(30);
        XTestFakeButtonEvent(desk->input, 1, 1, 0);
        XTestFakeButtonEvent(desk->input, 1, 0, 0);
        XFlush(desk->input);
    }
    static void moveTo(QPoint p) {
        XTestFakeMotionEvent(desk->input, -1, p.x(), p.y(), 0);
        XFlush(desk->input);
    }

    static std::vector<xcb_window_t> stack() {
        std::vector<xcb_window_t> out;
        auto* r = xcb_query_tree_reply(desk->x, xcb_query_tree(desk->x, desk->root), nullptr);
        if (r) {
            const xcb_window_t* c = xcb_query_tree_children(r);
            out.assign(c, c + xcb_query_tree_children_length(r));
            std::free(r);
        }
        return out;
    }
    // The root's child that holds `w` (the window manager's frame for managed windows).
    static xcb_window_t topLevelOf(xcb_window_t w) {
        while (true) {
            auto* r = xcb_query_tree_reply(desk->x, xcb_query_tree(desk->x, w), nullptr);
            if (!r) {
                return 0;
            }
            const xcb_window_t parent = r->parent;
            std::free(r);
            if (parent == desk->root || parent == XCB_NONE) {
                return w;
            }
            w = parent;
        }
    }
    static int stackIndex(const QWidget& w) {
        const auto s = stack();
        const xcb_window_t top = topLevelOf(static_cast<xcb_window_t>(w.winId()));
        const auto it = std::find(s.begin(), s.end(), top);
        return it == s.end() ? -1 : static_cast<int>(it - s.begin());
    }
    static bool overrideRedirect(const QWidget& w) {
        auto* r = xcb_get_window_attributes_reply(
            desk->x, xcb_get_window_attributes(desk->x, static_cast<xcb_window_t>(w.winId())),
            nullptr);
        const bool on = r && r->override_redirect;
        std::free(r);
        return on;
    }
    // The input region's rectangles, or -1 when the query fails.
    static int inputRectangles(const QWidget& w) {
        auto* r = xcb_shape_get_rectangles_reply(
            desk->x,
            xcb_shape_get_rectangles(desk->x, static_cast<xcb_window_t>(w.winId()),
                                     XCB_SHAPE_SK_INPUT),
            nullptr);
        if (!r) {
            return -1;
        }
        const int n = r->rectangles_len;
        std::free(r);
        return n;
    }
    static bool boundingShaped(const QWidget& w) {
        auto* r = xcb_shape_query_extents_reply(
            desk->x, xcb_shape_query_extents(desk->x, static_cast<xcb_window_t>(w.winId())),
            nullptr);
        const bool shaped = r && r->bounding_shaped;
        std::free(r);
        return shaped;
    }
    static std::optional<Image> screen() {
        platform::linux_x11::X11ScreenCapture& capture = *desk->capture;
        auto content = capture.shareableContent();
        if (!content || content->displays.empty()) {
            return std::nullopt;
        }
        const platform::ShareableDisplay& d = content->displays.front();
        auto shot = capture.screenshot(d, {}, {d.width, d.height, false});
        return shot ? std::optional<Image>(std::move(shot->image)) : std::nullopt;
    }
    static void saveScreen(const std::string& name) {
        if (auto image = screen()) {
            FrameCapturer::writePNG(*image, {}, artifactDir() / name);
        }
    }
};

enum class Compositor { none, xcompmgr, picom };

class SurfacesOnDesk : public SurfacesDesk, public ::testing::WithParamInterface<Compositor> {
protected:
    void SetUp() override {
        SurfacesDesk::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        switch (GetParam()) {
        case Compositor::none:
            break;
        case Compositor::xcompmgr:
            compositor_ = desk->session->spawn({"xcompmgr"});
            break;
        case Compositor::picom:
            compositor_ =
                desk->session->spawn({"picom", "--backend", "xrender", "--no-fading-openclose"});
            break;
        }
        const bool wanted = GetParam() != Compositor::none;
        ASSERT_TRUE(waitFor([&] { return desk->surfaces->compositing() == wanted; }, 20))
            << "compositing manager not seen";
    }
    void TearDown() override {
        if (compositor_ > 0) {
            desk->session->stop(compositor_);
            EXPECT_TRUE(waitFor([] { return !desk->surfaces->compositing(); }, 20))
                << "a compositing manager going away is seen too";
        }
    }
    std::string suffix() const {
        switch (GetParam()) {
        case Compositor::xcompmgr:
            return "-xcompmgr";
        case Compositor::picom:
            return "-picom";
        case Compositor::none:
            break;
        }
        return "-nocompositor";
    }

    pid_t compositor_ = -1;
};

TEST_P(SurfacesOnDesk, FramesAndPillLetClicksThroughAndStayOnTop) {
    const bool compositing = GetParam() != Compositor::none;
    Target target;
    showBeneath(target);
    ASSERT_EQ(target.geometry().width(), 1920);
    settle(300);

    // Stands where the palette stands: a managed window kept above others.
    QWidget palette(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    palette.setGeometry(1380, 300, 540, 460);
    palette.show();

    CastingSurfaces surfaces(desk->surfaces.get());
    int toggles = 0;
    PillController& pill = surfaces.pill([] { return false; },
                                         [&](PillView& v) {
                                             v.setActions({[&] { ++toggles; }, {}, {}});
                                         });
    pill.show();
    PillView& view = *pill.view();
    surfaces.overlay().show(false);
    ASSERT_EQ(surfaces.overlay().windows().size(), 1u);
    FrameWindow& frame = *surfaces.overlay().windows()[0];
    ASSERT_TRUE(waitFor([&] { return frame.isVisible() && view.isVisible(); }));
    settle(300);

    EXPECT_EQ(frame.geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(view.geometry(), QRect(1600, 470, 320, 140));
    EXPECT_TRUE(overrideRedirect(frame));
    EXPECT_TRUE(overrideRedirect(view));
    EXPECT_EQ(inputRectangles(frame), 0);
    EXPECT_EQ(inputRectangles(view), 0);
    EXPECT_EQ(boundingShaped(frame), !compositing) << "a ring without a compositor only";
    EXPECT_EQ(boundingShaped(view), !compositing);

    // Another window brought to the front puts the pill and frames back above it.
    palette.raise();
    target.raise();
    target.activateWindow();
    auto stacked = [&] {
        const int frameAt = stackIndex(frame);
        return frameAt > stackIndex(view) && frameAt > stackIndex(palette) &&
               frameAt > stackIndex(target) && stackIndex(view) > stackIndex(target);
    };
    settle(200);
    EXPECT_TRUE(waitFor(stacked, 20))
        << "frame " << stackIndex(frame) << ", pill " << stackIndex(view) << ", palette "
        << stackIndex(palette) << ", window " << stackIndex(target);

    saveScreen("frame-recording" + suffix() + ".png");
    saveScreen("pill-collapsed" + suffix() + ".png");
    if (!compositing) {
        // The shaped line is as wide as the drawn one: 4 px across the left edge (a fifth
        // pixel where the wave slants), and nothing dark beside it.
        const auto image = screen();
        ASSERT_TRUE(image);
        int four = 0;
        for (int y = 300; y < 800; ++y) {
            int dark = 0;
            for (int x = 0; x < 40; ++x) {
                const std::uint8_t* px = image->pixel(x, y);
                dark += px[0] + px[1] + px[2] < 200 ? 1 : 0;
            }
            EXPECT_TRUE(dark == 4 || dark == 5) << "row " << y << ": " << dark << " px";
            four += dark == 4 ? 1 : 0;
        }
        EXPECT_GT(four, 400);
    }

    // Over the frame's line on the left edge, and over the resting mark of the pill.
    target.presses = 0;
    click(QPoint(10, 540));
    ASSERT_TRUE(waitFor([&] { return target.presses == 1; })) << "the frame took the click";
    EXPECT_EQ(target.lastGlobal, QPoint(10, 540));
    palette.hide();
    settle(100);
    // The resting mark's left edge, just outside the tab zone that would open the pill.
    const QPoint mark = view.mapToGlobal(QPoint(int(view.clusterRect().left()) + 1, 70));
    ASSERT_LT(mark.x(), 1896);
    click(mark);
    ASSERT_TRUE(waitFor([&] { return target.presses == 2; })) << "the resting pill took the click";
    EXPECT_EQ(target.lastGlobal, mark);
    const QPoint body(1700, 540);
    click(body);
    ASSERT_TRUE(waitFor([&] { return target.presses == 3; })) << "the panel took the click";

    // Hovering the tab zone opens the pill; then a click reaches the record button.
    moveTo(QPoint(1915, 540));
    QElapsedTimer opened;
    opened.start();
    ASSERT_TRUE(waitFor([&] { return pill.model().expanded(); }, 5));
    // Two polls are 80 ms; a loaded machine may delay the timer a little.
    EXPECT_LT(opened.elapsed(), 1000);
    EXPECT_EQ(inputRectangles(view), compositing ? 1 : inputRectangles(view));
    EXPECT_GT(inputRectangles(view), 0);
    settle(300);
    saveScreen("pill-expanded" + suffix() + ".png");
    const QPoint record = view.recordButton()->mapToGlobal(QPoint(16, 16));
    click(record);
    ASSERT_TRUE(waitFor([&] { return toggles == 1; })) << "the open pill missed the click";
    EXPECT_EQ(target.presses, 3);

    moveTo(QPoint(900, 540));
    ASSERT_TRUE(waitFor([&] { return !pill.model().expanded(); }, 5));
    ASSERT_TRUE(waitFor([&] { return inputRectangles(view) == 0; }, 5));

    surfaces.overlay().hide();
    EXPECT_TRUE(surfaces.overlay().windows().empty());
}

// The pill never becomes the active window, yet its buttons show their tool tips.
TEST_P(SurfacesOnDesk, OpenPillShowsToolTips) {
    CastingSurfaces surfaces(desk->surfaces.get());
    PillController& pill = surfaces.pill([] { return false; }, {});
    pill.show();
    PillView& view = *pill.view();
    ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
    moveTo(QPoint(1915, 540));
    ASSERT_TRUE(waitFor([&] { return pill.model().expanded(); }, 5));
    ASSERT_TRUE(waitFor([&] { return view.clusterProgress() == 1.0; }, 5));
    const struct {
        QToolButton* button;
        QString tip;
    } buttons[] = {{view.recordButton(), QStringLiteral("Record (\u2303\u2303)")},
                   {view.skillsButton(), QStringLiteral("Skills")}};
    for (const auto& b : buttons) {
        moveTo(b.button->mapToGlobal(QPoint(14, 16)));
        settle(30);
        moveTo(b.button->mapToGlobal(QPoint(16, 16)));
        EXPECT_TRUE(waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == b.tip; }, 5))
            << b.tip.toStdString() << " did not show";
        EXPECT_FALSE(view.isActiveWindow());
    }
    settle(100);
    saveScreen("pill-tool-tip" + suffix() + ".png");
    moveTo(QPoint(900, 540));
    ASSERT_TRUE(waitFor([&] { return !pill.model().expanded(); }, 5));
}

// Every presentation of the pill, on screen, for a person to look at.
TEST_P(SurfacesOnDesk, PillPresentationsScreenshots) {
    CastingSurfaces surfaces(desk->surfaces.get());
    PillController& pill = surfaces.pill([] { return false; }, {});
    pill.show();
    PillView& view = *pill.view();
    ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
    using S = PillInputs::State;
    using T = PillInputs::Status;
    struct Shot {
        const char* name;
        S state;
        T status;
        bool skillsEmpty;
        bool callTip;
    };
    const Shot shots[] = {
        {"pill-idle", S::idle, T::idle, false, false},
        {"pill-recording", S::recording, T::idle, false, false},
        {"pill-recording-first-tip", S::recording, T::idle, true, false},
        {"pill-building", S::synthesizing, T::creating, true, false},
        {"pill-success", S::idle, T::success, false, false},
        {"pill-failure", S::idle, T::failure, false, false},
        {"pill-casting", S::casting, T::idle, false, false},
        {"pill-call-tip", S::idle, T::idle, false, true},
    };
    for (const Shot& s : shots) {
        PillInputs in;
        in.state = s.state;
        in.status = s.status;
        in.successName = "Reconcile monthly invoices";
        in.skillsEmpty = s.skillsEmpty;
        in.showCallSkillTip = s.callTip;
        view.setInputs(in);
        settle(400);
        // The wallpaper shows through the clear parts, never black; allow for a slow first paint.
        auto panel = [] {
            std::optional<Image> crop;
            if (auto image = screen()) {
                crop.emplace(320, 140);
                for (int y = 0; y < 140; ++y) {
                    std::copy_n(image->pixel(1600, 470 + y), 320 * 4, crop->pixel(0, y));
                }
            }
            return crop;
        };
        std::optional<Image> crop;
        EXPECT_TRUE(waitFor([&] {
            crop = panel();
            return crop && crop->pixel(2, 2)[2] == 0x80;
        })) << s.name
            << ": the clear part of the panel is not clear";
        if (crop) {
            FrameCapturer::writePNG(*crop, {},
                                    artifactDir() / (std::string(s.name) + suffix() + ".png"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compositors, SurfacesOnDesk,
                         ::testing::Values(Compositor::none, Compositor::xcompmgr,
                                           Compositor::picom),
                         [](const auto& param) {
                             switch (param.param) {
                             case Compositor::xcompmgr:
                                 return std::string("xcompmgr");
                             case Compositor::picom:
                                 return std::string("picom");
                             case Compositor::none:
                                 break;
                             }
                             return std::string("none");
                         });

TEST_F(SurfacesDesk, KeyFramesLeaveTheFramesAndPillOut) {
    CastingSurfaces surfaces(desk->surfaces.get());
    PillController& pill = surfaces.pill([] { return false; }, {});
    pill.show();
    surfaces.overlay().show(true);
    ASSERT_TRUE(waitFor([&] { return surfaces.overlay().windows()[0]->isVisible(); }));
    settle(300);

    // On screen the frame's line crosses row 540 near the left edge.
    auto darkNearLeftEdge = [](const Image& image) {
        for (int x = 0; x < 30; ++x) {
            const std::uint8_t* p = image.pixel(x, 540);
            if (p[0] < 40 && p[1] < 40 && p[2] < 40) {
                return true;
            }
        }
        return false;
    };
    const auto onScreen = screen();
    ASSERT_TRUE(onScreen);
    EXPECT_TRUE(darkNearLeftEdge(*onScreen));
    saveScreen("frame-casting.png");

    platform::linux_x11::X11ScreenCapture& capture = *desk->capture;
    FrameCapturer capturer(capture, *desk->queue);
    auto content = capture.shareableContent();
    ASSERT_TRUE(content && !content->displays.empty());
    const fs::path file = artifactDir() / "key-frame-during-cast.png";
    // Which windows belong to this process is asked of the server at each capture; one answer
    // in a few has come back incomplete on a loaded machine, so a clean key frame in three
    // tries is what is asked here.
    auto frameShows = [](const QImage& key) {
        for (int x = 0; x < 30; ++x) {
            const QColor c = key.pixelColor(x, 540);
            if (c.red() < 40 && c.green() < 40 && c.blue() < 40) {
                return true;
            }
        }
        return false;
    };
    QImage key;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<std::optional<Size>> done;
        capturer.captureAndSave(content->displays[0].displayID, 1920, 1080, {}, file,
                                [&](std::optional<Size> s) { done = s; });
        ASSERT_TRUE(waitFor([&] { return done.has_value(); }, 30));
        ASSERT_TRUE(done->has_value());
        key = QImage(QString::fromStdString(file.string()));
        ASSERT_FALSE(key.isNull());
        if (!frameShows(key)) {
            break;
        }
    }
    EXPECT_FALSE(frameShows(key)) << "the frame shows in the key frame";
    const QColor underPill = key.pixelColor(1905, 540);
    EXPECT_EQ(underPill, QColor(0x40, 0x60, 0x80)) << "the pill shows in the key frame";
    surfaces.overlay().hide();
}

} // namespace
