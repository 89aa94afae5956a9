#include "tests/support/linux/LinuxDesk.h"

#include <vector>

namespace kestro::testing {

namespace ax = platform::ax;

LinuxDesk::LinuxDesk() : recorder(Recorder::Platform::of(services.services())) {}

LinuxDesk::~LinuxDesk() = default;

std::optional<Recording> LinuxDesk::stopRecording(double timeoutSeconds) {
    bool done = false;
    std::optional<Recording> result;
    recorder.stop([&](std::optional<Recording> r) {
        result = std::move(r);
        done = true;
    });
    queue.runUntil([&] { return done; }, timeoutSeconds);
    return result;
}

bool LinuxDesk::awaitApplication(int processID, double timeoutSeconds) {
    return queue.runUntil([&] { return accessibility.application(processID) != nullptr; },
                          timeoutSeconds);
}

std::optional<Rect> LinuxDesk::findFrame(int processID, const Match& match) {
    std::optional<Rect> frame;
    walk(processID, [&](const platform::AXElementRef& e) {
        if (!matches(e, match)) {
            return false;
        }
        auto p = accessibility.copyAttributeValue(e, ax::position);
        auto s = accessibility.copyAttributeValue(e, ax::size);
        if (p && s && std::holds_alternative<Point>(*p) && std::holds_alternative<Size>(*s)) {
            frame = Rect{std::get<Point>(*p), std::get<Size>(*s)};
        }
        return frame.has_value();
    });
    return frame;
}

platform::AXElementRef LinuxDesk::findElement(int processID, const Match& match) {
    platform::AXElementRef found;
    walk(processID, [&](const platform::AXElementRef& e) {
        if (matches(e, match)) {
            found = e;
        }
        return found != nullptr;
    });
    return found;
}

void LinuxDesk::walk(int processID,
                     const std::function<bool(const platform::AXElementRef&)>& done) {
    std::vector<platform::AXElementRef> pending{accessibility.application(processID)};
    while (!pending.empty()) {
        platform::AXElementRef e = pending.back();
        pending.pop_back();
        if (!e) {
            continue;
        }
        if (done(e)) {
            return;
        }
        if (auto v = accessibility.copyAttributeValue(e, ax::children);
            v && std::holds_alternative<std::vector<platform::AXElementRef>>(*v)) {
            for (auto& child : std::get<std::vector<platform::AXElementRef>>(*v)) {
                pending.push_back(child);
            }
        }
    }
}

bool LinuxDesk::matches(const platform::AXElementRef& e, const Match& match) {
    return match(textAttribute(e, ax::role), textAttribute(e, ax::subrole),
                 textAttribute(e, ax::title));
}

std::optional<std::string> LinuxDesk::textOf(const platform::AXElementRef& element) {
    return textAttribute(element, ax::value);
}

std::optional<std::string> LinuxDesk::textAttribute(const platform::AXElementRef& element,
                                                    std::string_view attribute) {
    auto v = accessibility.copyAttributeValue(element, attribute);
    if (v && std::holds_alternative<std::string>(*v)) {
        return std::get<std::string>(*v);
    }
    return std::nullopt;
}

} // namespace kestro::testing
