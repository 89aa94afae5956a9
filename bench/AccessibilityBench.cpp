// Accessibility look-ups on the main thread with three applications running (the Qt fixture, with
// a thousand extra labels in its window, a second one with 3900, within the walk's 4000 elements,
// and zenity's password prompt): element at a point and focused element (goal: p95 under 10 ms),
// and the secure fields of each window, read by the walk through attribute reads on the main thread
// (BM_SecureFieldWalk) and by the backend's search off it (BM_SecureFieldSearch: main_* is the
// time the main thread spends choosing the window, p95_ms the whole read).

#include "KestroCore/AXResolver.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Applications.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XConnection.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/FixtureApp.h"

#include <benchmark/benchmark.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace kestro;
namespace x11 = platform::linux_x11;

namespace {

using Clock = std::chrono::steady_clock;

void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Desktop {
    Desktop() : session({.accessibility = true}) {
        if (!session.ok()) {
            return;
        }
        fixture = session.spawn({kestro::testing::fixtureAppPath(), "--window-rect",
                                 "0,0,1900,1000", "--extra-labels", "1000"});
        zenity = session.spawn({"zenity", "--password", "--title", "Kestro Zenity"});
        large = session.spawn({kestro::testing::fixtureAppPath(), "--window-title",
                               "Kestro Fixture Large", "--window-rect", "0,0,1900,1000",
                               "--extra-labels", "3900"});
        std::this_thread::sleep_for(std::chrono::seconds(4));
        x = std::make_unique<x11::XConnection>();
        access = std::make_unique<x11::AtspiAccessibility>();
        apps = std::make_unique<x11::X11Applications>();
        apps->setToolkitNames([this](int pid) { return access->applicationName(pid); });
        resolver = std::make_unique<AXResolver>(*access, *apps);
        for (const x11::TopLevel& t : x11::listTopLevels(*x)) {
            const auto title = x11::windowIdentity(*x, t.client).title;
            if (t.viewable && title == "Kestro Fixture") {
                fixtureWindow = t.window;
            }
            if (t.viewable && title == "Kestro Fixture Large") {
                largeWindow = t.window;
            }
            if (t.viewable && title == "Kestro Zenity") {
                zenityWindow = t.window;
                const std::uint32_t at[] = {1500, 700};
                xcb_configure_window(x->xcb(), t.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                     at);
                const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                xcb_configure_window(x->xcb(), t.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            }
        }
        front(fixtureWindow);
        ready = access->ok() && fixtureWindow && zenityWindow && largeWindow;
    }

    // Raises the window and gives it the keyboard (there is no window manager).
    void front(xcb_window_t window) {
        if (!window) {
            return;
        }
        // The small dialog stays on top, clear of the points the other benchmarks ask.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x->xcb(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        if (zenityWindow) {
            xcb_configure_window(x->xcb(), zenityWindow, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
        xcb_set_input_focus(x->xcb(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(x->xcb());
        pump(1.0);
    }
    xcb_window_t window(int which) const {
        return which == 0 ? fixtureWindow : which == 1 ? zenityWindow : largeWindow;
    }

    kestro::testing::DesktopSession session;
    std::unique_ptr<x11::XConnection> x;
    std::unique_ptr<x11::AtspiAccessibility> access;
    std::unique_ptr<x11::X11Applications> apps;
    std::unique_ptr<AXResolver> resolver;
    pid_t fixture = -1, zenity = -1, large = -1;
    xcb_window_t fixtureWindow = 0, zenityWindow = 0, largeWindow = 0;
    bool ready = false;
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

// Runs `step` once per iteration and reports the 95th percentile beside the mean.
template <typename Step> void timed(benchmark::State& state, Step step) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!step()) {
            state.SkipWithError("no answer");
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
        state.counters["max_ms"] = times.back();
    }
}

void BM_TargetAtPoint(benchmark::State& state, Point where) {
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no desktop");
        return;
    }
    timed(state, [&] {
        auto target = d.resolver->target(where);
        benchmark::DoNotOptimize(target);
        return target.has_value();
    });
}
// The fixture's password field, and zenity's.
BENCHMARK_CAPTURE(BM_TargetAtPoint, qtField, Point{200, 50})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TargetAtPoint, gtkField, Point{1690, 795})->Unit(benchmark::kMillisecond);

void BM_FocusedTarget(benchmark::State& state) {
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no desktop");
        return;
    }
    timed(state, [&] {
        auto target = d.resolver->focusedTarget();
        benchmark::DoNotOptimize(target);
        return target.has_value();
    });
}
BENCHMARK(BM_FocusedTarget)->Unit(benchmark::kMillisecond);

// With no focus event seen: the front window is searched.
void BM_FocusedTargetBySearch(benchmark::State& state) {
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no desktop");
        return;
    }
    x11::AtspiAccessibility fresh;
    AXResolver resolver(fresh, *d.apps);
    timed(state, [&] {
        auto target = resolver.focusedTarget();
        benchmark::DoNotOptimize(target);
        return target.has_value();
    });
}
BENCHMARK(BM_FocusedTargetBySearch)->Unit(benchmark::kMillisecond);

// The windows the secure-field benchmarks read: the Qt fixture with 1,011 elements, zenity's
// dialog, the Qt fixture with 4,011.
enum Window { qtWindow = 0, gtkDialog = 1, largeQtWindow = 2 };

// The walk through attribute reads, all of it on the main thread.
void BM_SecureFieldWalk(benchmark::State& state, Window which) {
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no desktop");
        return;
    }
    d.front(d.window(which));
    std::size_t found = 0;
    timed(state, [&] {
        found = d.resolver->secureFieldRects().size();
        return found > 0;
    });
    state.counters["fields"] = static_cast<double>(found);
    d.front(d.fixtureWindow);
}
BENCHMARK_CAPTURE(BM_SecureFieldWalk, qtWindow, qtWindow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecureFieldWalk, gtkDialog, gtkDialog)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecureFieldWalk, largeQtWindow, largeQtWindow)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The window chosen on the main thread, its fields read by the search on another thread, as the
// frame capturer does. The same rectangles as the walk's, or the benchmark reports an error.
void BM_SecureFieldSearch(benchmark::State& state, Window which) {
    Desktop& d = desktop();
    if (!d.ready) {
        state.SkipWithError("no desktop");
        return;
    }
    d.front(d.window(which));
    const std::vector<Rect> expected = d.resolver->secureFieldRects();
    std::vector<double> mainTimes;
    std::optional<std::vector<Rect>> found;
    timed(state, [&] {
        const auto start = Clock::now();
        AXResolver::SecureFieldReader reader = d.resolver->secureFieldReader();
        mainTimes.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::thread([&] { found = reader(); }).join();
        return found && *found == expected && !found->empty();
    });
    std::sort(mainTimes.begin(), mainTimes.end());
    if (!mainTimes.empty()) {
        state.counters["main_p95_ms"] =
            mainTimes[std::min(mainTimes.size() - 1, mainTimes.size() * 95 / 100)];
        state.counters["main_max_ms"] = mainTimes.back();
    }
    state.counters["fields"] = found ? static_cast<double>(found->size()) : 0;
    d.front(d.fixtureWindow);
}
BENCHMARK_CAPTURE(BM_SecureFieldSearch, qtWindow, qtWindow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecureFieldSearch, gtkDialog, gtkDialog)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SecureFieldSearch, largeQtWindow, largeQtWindow)
    ->Unit(benchmark::kMillisecond);

} // namespace
