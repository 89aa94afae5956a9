// The secure-field search against an application of the test's own on a private bus: what it
// makes of the answers a toolkit may give for a field's extents, of a window that shows nothing
// inside it and of a tree past the walk's limits.

#include "platform/linux/AtspiSecureFieldSearch.h"
#include "tests/support/DesktopSession.h"

#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kestro::platform::linux_x11;
using kestro::Rect;
using kestro::testing::DesktopSession;

namespace {

constexpr std::array<dbus_int32_t, 4> windowExtents{100, 100, 400, 300};

// What one element answers to GetExtents: its extents, or this error.
struct Extents {
    std::array<dbus_int32_t, 4> box{};
    const char* error = nullptr;
};

// What stands for no element where a reference is expected.
constexpr const char* nullPath = "/org/a11y/atspi/null";

// The elements below the window ("/window"): each element's children by path, an element not
// listed having none. Without an entry for the window, it holds the secure fields.
using Children = std::map<std::string, std::vector<std::string>>;

// An application on the bus whose window ("/window") holds its secure fields, each answering
// GetExtents as it is told; it answers the Collection interface with those fields, or (without
// `collection`) only the roles and children of its elements. Served on a thread of its own.
class FakeApplication {
public:
    FakeApplication(const std::string& address, std::map<std::string, Extents> fields,
                    Children children = {}, bool collection = true)
        : fields_(std::move(fields)), children_(std::move(children)), collection_(collection) {
        if (!children_.contains("/window")) {
            for (const auto& [field, extents] : fields_) {
                children_["/window"].push_back(field);
            }
        }
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && !dbus_bus_register(connection_, &error)) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
            connection_ = nullptr;
        }
        dbus_error_free(&error);
        if (!connection_) {
            return;
        }
        static const DBusObjectPathVTable table{.message_function = &FakeApplication::handle};
        dbus_connection_register_fallback(connection_, "/", &table, this);
        name_ = dbus_bus_get_unique_name(connection_);
        serving_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write_dispatch(connection_, 20)) {
            }
        });
    }
    ~FakeApplication() {
        stop_ = true;
        if (serving_.joinable()) {
            serving_.join();
        }
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    FakeApplication(const FakeApplication&) = delete;
    FakeApplication& operator=(const FakeApplication&) = delete;

    bool ok() const { return connection_ != nullptr; }
    const std::string& name() const { return name_; }

private:
    static DBusHandlerResult handle(DBusConnection* c, DBusMessage* m, void* self) {
        auto& app = *static_cast<FakeApplication*>(self);
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        const std::string path = dbus_message_get_path(m);
        DBusMessage* reply = nullptr;
        DBusMessageIter args, items;
        // "a(so)": references to these elements of the application.
        const auto references = [&](const std::vector<std::string>& paths) {
            reply = dbus_message_new_method_return(m);
            dbus_message_iter_init_append(reply, &args);
            dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "(so)", &items);
            for (const std::string& element : paths) {
                DBusMessageIter reference;
                const char* bus = app.name_.c_str();
                const char* at = element.c_str();
                dbus_message_iter_open_container(&items, DBUS_TYPE_STRUCT, nullptr, &reference);
                dbus_message_iter_append_basic(&reference, DBUS_TYPE_STRING, &bus);
                dbus_message_iter_append_basic(&reference, DBUS_TYPE_OBJECT_PATH, &at);
                dbus_message_iter_close_container(&items, &reference);
            }
            dbus_message_iter_close_container(&args, &items);
        };
        if (dbus_message_is_method_call(m, "org.a11y.atspi.Accessible", "GetInterfaces")) {
            reply = dbus_message_new_method_return(m);
            dbus_message_iter_init_append(reply, &args);
            dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &items);
            for (const char* name : {"org.a11y.atspi.Accessible", "org.a11y.atspi.Component",
                                     "org.a11y.atspi.Collection"}) {
                if (app.collection_ || std::string(name) != "org.a11y.atspi.Collection") {
                    dbus_message_iter_append_basic(&items, DBUS_TYPE_STRING, &name);
                }
            }
            dbus_message_iter_close_container(&args, &items);
        } else if (app.collection_ &&
                   dbus_message_is_method_call(m, "org.a11y.atspi.Collection", "GetMatches")) {
            std::vector<std::string> fields;
            for (const auto& [field, extents] : app.fields_) {
                fields.push_back(field);
            }
            references(fields);
        } else if (dbus_message_is_method_call(m, "org.a11y.atspi.Accessible", "GetChildren")) {
            const auto children = app.children_.find(path);
            references(children != app.children_.end() ? children->second
                                                       : std::vector<std::string>{});
        } else if (dbus_message_is_method_call(m, "org.a11y.atspi.Accessible", "GetRole")) {
            const dbus_uint32_t role = path == "/window"            ? ATSPI_ROLE_FRAME
                                       : app.fields_.contains(path) ? ATSPI_ROLE_PASSWORD_TEXT
                                                                    : ATSPI_ROLE_PANEL;
            reply = dbus_message_new_method_return(m);
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(m, "org.a11y.atspi.Component", "GetExtents")) {
            const auto field = app.fields_.find(path);
            const Extents extents = path == "/window" ? Extents{.box = windowExtents}
                                    : field != app.fields_.end()
                                        ? field->second
                                        : Extents{.error = DBUS_ERROR_UNKNOWN_OBJECT};
            if (extents.error) {
                reply = dbus_message_new_error(m, extents.error, "as told");
            } else {
                reply = dbus_message_new_method_return(m);
                dbus_message_iter_init_append(reply, &args);
                dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &items);
                for (dbus_int32_t v : extents.box) {
                    dbus_message_iter_append_basic(&items, DBUS_TYPE_INT32, &v);
                }
                dbus_message_iter_close_container(&args, &items);
            }
        } else {
            reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
        }
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    std::map<std::string, Extents> fields_; // by object path, in walk order
    Children children_;
    bool collection_ = true;
    DBusConnection* connection_ = nullptr;
    std::string name_;
    std::atomic<bool> stop_ = false;
    std::thread serving_;
};

// A mapped X window where the application's window says it lies (no window manager: it is its
// own client window).
class XWindow {
public:
    XWindow() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) {
            return;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root,
                          static_cast<std::int16_t>(windowExtents[0]),
                          static_cast<std::int16_t>(windowExtents[1]),
                          static_cast<std::uint16_t>(windowExtents[2]),
                          static_cast<std::uint16_t>(windowExtents[3]), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c_, window_);
        // The server has mapped it once it answers a later request.
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window_), nullptr);
        ok_ = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
    }
    ~XWindow() { xcb_disconnect(c_); }
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    bool ok() const { return ok_; }
    TopLevel topLevel() const {
        return TopLevel{.window = window_,
                        .client = window_,
                        .x = windowExtents[0],
                        .y = windowExtents[1],
                        .width = windowExtents[2],
                        .height = windowExtents[3],
                        .viewable = true};
    }

private:
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    bool ok_ = false;
};

} // namespace

// A secure field is left out only when it is gone since it was found. Any other error for its
// extents (a toolkit that does not support them, a method it does not know, arguments it does not
// take) leaves where it lies unknown, and the search fails rather than keep a frame that shows
// it.
TEST(AtspiSecureFieldSearch, AFieldWhoseExtentsCannotBeReadFailsTheSearch) {
    DesktopSession session({.dbus = true});
    ASSERT_TRUE(session.ok()) << session.error();
    const XWindow window;
    ASSERT_TRUE(window.ok());

    const Extents shown{.box = {120, 150, 200, 30}};
    const std::vector<Rect> shownBox{Rect::make(120, 150, 200, 30)};
    struct Case {
        const char* error; // the second field's answer
        bool alone;        // the only field
        std::optional<std::vector<Rect>> boxes;
    } cases[] = {
        {DBUS_ERROR_NOT_SUPPORTED, false, std::nullopt},
        {DBUS_ERROR_UNKNOWN_METHOD, false, std::nullopt},
        {DBUS_ERROR_INVALID_ARGS, false, std::nullopt},
        {DBUS_ERROR_UNKNOWN_INTERFACE, false, std::nullopt},
        {DBUS_ERROR_UNKNOWN_PROPERTY, false, std::nullopt},
        {DBUS_ERROR_FAILED, false, std::nullopt},
        {DBUS_ERROR_NOT_SUPPORTED, true, std::nullopt},
        {DBUS_ERROR_INVALID_ARGS, true, std::nullopt},
        // Gone since it was found: nothing of it is on the screen.
        {DBUS_ERROR_UNKNOWN_OBJECT, false, shownBox},
        {DBUS_ERROR_UNKNOWN_OBJECT, true, std::vector<Rect>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.error) + (c.alone ? ", the only field" : ", after another"));
        std::map<std::string, Extents> fields{{"/field/2", Extents{.error = c.error}}};
        if (!c.alone) {
            fields.emplace("/field/1", shown);
        }
        const FakeApplication app(session.busAddress(), fields);
        ASSERT_TRUE(app.ok());
        AtspiSecureFieldSearch search(std::make_shared<AtspiSearchLink>(session.busAddress(), 2000),
                                      AtspiSecureFieldSearch::Start{.bus = app.name(),
                                                                    .path = "/window",
                                                                    .windowPath = "/window",
                                                                    .window = window.topLevel()},
                                      100, 50, std::chrono::seconds(10));
        EXPECT_EQ(search.run(), c.boxes);
    }
}

namespace {

// A search of the fake application's window from its start, with the walk's own limits.
std::optional<std::vector<Rect>> search(const DesktopSession& session, const FakeApplication& app,
                                        const XWindow& window) {
    AtspiSecureFieldSearch search(std::make_shared<AtspiSearchLink>(session.busAddress(), 2000),
                                  AtspiSecureFieldSearch::Start{.bus = app.name(),
                                                                .path = "/window",
                                                                .windowPath = "/window",
                                                                .window = window.topLevel()},
                                  4000, 30, std::chrono::seconds(20));
    return search.run();
}

} // namespace

// A browser started without its accessibility shows its window and nothing inside it (its one
// child is the null reference): the search for its fields, which finds none, does not know where
// they are, whether the application answers a search at once or is walked.
TEST(AtspiSecureFieldSearch, AWindowThatShowsNoElementKnowsNoFields) {
    DesktopSession session({.dbus = true});
    ASSERT_TRUE(session.ok()) << session.error();
    const XWindow window;
    ASSERT_TRUE(window.ok());

    const std::map<std::string, Extents> form{{"/field/1", Extents{.box = {120, 150, 200, 30}}}};
    struct Case {
        const char* what;
        std::map<std::string, Extents> fields;
        Children children;
        std::optional<std::vector<Rect>> boxes;
    } cases[] = {
        {"a form", form, {}, std::vector<Rect>{Rect::make(120, 150, 200, 30)}},
        {"an element without fields", {}, {{"/window", {"/label"}}}, std::vector<Rect>{}},
        {"no element", {}, {{"/window", {}}}, std::nullopt},
        {"only the null reference", {}, {{"/window", {nullPath}}}, std::nullopt},
    };
    for (const bool collection : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (collection ? ", searched at once" : ", walked"));
            const FakeApplication app(session.busAddress(), c.fields, c.children, collection);
            ASSERT_TRUE(app.ok());
            EXPECT_EQ(search(session, app, window), c.boxes);
        }
    }
}

// A walk that would visit more than 4000 elements, or one 30 levels below the window, has not
// seen every field: it answers nothing rather than the fields it did see.
TEST(AtspiSecureFieldSearch, AWalkPastItsLimitsKnowsNoFields) {
    DesktopSession session({.dbus = true});
    ASSERT_TRUE(session.ok()) << session.error();
    const XWindow window;
    ASSERT_TRUE(window.ok());

    const Extents shown{.box = {120, 150, 200, 30}};
    const std::vector<Rect> shownBox{Rect::make(120, 150, 200, 30)};
    // The window and `count` children, the first of them a secure field.
    const auto wide = [](int count) {
        Children children{{"/window", {"/field"}}};
        for (int i = 1; i < count; ++i) {
            children["/window"].push_back("/e/" + std::to_string(i));
        }
        return children;
    };
    // A chain of elements down to depth `last` (the window is 0), the secure field at depth 29
    // beside it.
    const auto deep = [](int last) {
        Children children;
        std::string parent = "/window";
        for (int depth = 1; depth <= last; ++depth) {
            const std::string next = "/d/" + std::to_string(depth);
            if (depth == 29) {
                children[parent].push_back("/field");
            }
            children[parent].push_back(next);
            parent = next;
        }
        return children;
    };
    struct Case {
        const char* what;
        Children children;
        std::optional<std::vector<Rect>> boxes;
    } cases[] = {
        {"4000 elements", wide(3999), shownBox},
        {"4001 elements", wide(4000), std::nullopt},
        {"nothing 30 levels deep", deep(29), shownBox},
        {"an element 30 levels deep", deep(30), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeApplication app(session.busAddress(), {{"/field", shown}}, c.children, false);
        ASSERT_TRUE(app.ok());
        EXPECT_EQ(search(session, app, window), c.boxes);
    }
}
