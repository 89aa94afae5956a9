#pragma once

#include "platform/Accessibility.h"
#include "platform/Applications.h"
#include "platform/Clock.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::platform::fake {

// An element of a tree built in the test: a name for the read log, an owning process and a
// table of attribute values.
class FakeElement final : public AXElement {
public:
    FakeElement(std::string elementName, int owner)
        : name(std::move(elementName)), processID(owner) {}

    std::string name;
    int processID = 0;
    std::map<std::string, AXValue, std::less<>> attributes;
    // Attributes whose reads go unanswered (cannotComplete).
    std::set<std::string, std::less<>> unanswered;
    // What terminalEcho() answers; of an application element, for keys with nothing focused.
    TerminalEcho echo = TerminalEcho::notATerminal;
    // What a watch of its terminal reads, at each reading: a watch reads when it is made, marks
    // the end, is asked what it saw, and at FakeAccessibility::readTerminals(), at the time of
    // FakeAccessibility::clock.
    // Times echo went off and on again between two readings; the next reading sees it.
    int echoBlinks = 0;
    // A line waits for its program to read it; else what reached the device was read at once.
    bool lineWaiting = false;
    // While one waits, a process of the job in front is ready to run.
    bool readerMayRun = false;
    // While none waits, a process of the job in front sleeps in a read of the device: what
    // reaches it is read the moment it does, with echo as it is.
    bool readerAsleep = true;
    // Off: the devices cannot be read.
    bool devicesReadable = true;
    // Times the watches were kept from reading; each watch's next reading ends a gap.
    int readingStalls = 0;

    FakeElement& set(std::string_view attribute, AXValue value);
    // "AXPosition" and "AXSize" from one rectangle.
    FakeElement& setFrame(const Rect& frame);
    // Appends to "AXChildren" (creating it).
    FakeElement& addChild(const std::shared_ptr<FakeElement>& child);
};

class FakeEchoWatch;

// An accessibility tree in memory. Every attribute read is logged as "name.attribute".
class FakeAccessibility final : public Accessibility {
public:
    FakeAccessibility();
    // Empties every element it made: elements point at each other (children, parents, focus),
    // and the cycles would otherwise outlive the tree.
    ~FakeAccessibility() override;
    FakeAccessibility(const FakeAccessibility&) = delete;
    FakeAccessibility& operator=(const FakeAccessibility&) = delete;

    std::shared_ptr<FakeElement> element(std::string name, int processID = 0);

    // The system-wide element; give it "AXFocusedUIElement" to report a focus.
    std::shared_ptr<FakeElement> systemWideElement;
    // Application elements by process id.
    std::map<int, std::shared_ptr<FakeElement>> applicationElements;
    // What lies at a position: the last area that contains the point wins (areas added later
    // lie on top).
    std::vector<std::pair<Rect, AXElementRef>> hitAreas;
    // Off: as if accessibility were not granted; every call fails.
    bool trusted = true;
    // Processes that do not answer: every read of their elements goes unanswered.
    std::set<int> unresponsive;
    // A focus change the application has made but not yet reported: "AXFocusedUIElement" still
    // gives the old element until focusMayHaveMoved() brings it up to date, unless
    // `focusUpdateFails`, when the focus read goes unanswered instead until it can.
    AXElementRef pendingFocus;
    bool focusUpdateFails = false;
    int focusRefreshes = 0;

    std::vector<std::string> reads;
    std::vector<std::pair<float, float>> positionsAsked;

    // The clock terminal watches stamp their readings with; without one, every reading is at 0.
    const Clock* clock = nullptr;
    // Each terminal watch still held reads its terminal once.
    void readTerminals();

    // The terminals of processes whose windows accessibility does not show, by process id: what
    // terminalEchoOfProcess() answers and what a watch of them reads, as for an element.
    std::map<int, std::shared_ptr<FakeElement>> processTerminals;
    // The programs in front of the terminal devices of a process (and those it started); a
    // process not listed has none. Processes listed in `unlistedTerminals` cannot be read.
    std::map<int, std::vector<std::string>> frontPrograms;
    std::set<int> unlistedTerminals;

    // When set, windows are searched for secure fields through this, called with the window's
    // name on the thread that runs the search (the test keeps it safe there), in place of the
    // caller's own walk through attribute reads.
    std::function<std::optional<std::vector<Rect>>(const std::string& window)> search;

    AXElementRef systemWide() override;
    AXElementRef application(int processID) override;
    std::optional<AXValue> copyAttributeValue(const AXElementRef& element,
                                              std::string_view attribute) override;
    AXRead readAttributeValue(const AXElementRef& element, std::string_view attribute) override;
    void focusMayHaveMoved() override;
    AXElementRef elementAtPosition(const AXElementRef& root, float x, float y) override;
    int processID(const AXElementRef& element) override;
    TerminalEcho terminalEcho(const AXElementRef& element) override;
    std::shared_ptr<TerminalEchoWatch> watchTerminalEcho(const AXElementRef& element) override;
    TerminalEcho terminalEchoOfProcess(int processID) override;
    std::shared_ptr<TerminalEchoWatch> watchTerminalEchoOfProcess(int processID) override;
    std::optional<std::vector<std::string>> terminalFrontPrograms(int processID) override;
    std::unique_ptr<AXSecureFieldSearch> secureFieldSearch(const AXElementRef& window,
                                                           int maxVisited, int maxDepth) override;

private:
    bool focusStale_ = false;
    std::vector<std::weak_ptr<FakeElement>> made_;
    std::vector<std::weak_ptr<FakeEchoWatch>> watches_;
};

// Running applications by process id, and which one is in front.
class FakeApplications final : public Applications {
public:
    std::map<int, RunningApplication> running;
    std::optional<int> frontmost;
    // A window has the keyboard and no process can be found for it.
    bool frontWindowWithoutProcess = false;

    void add(int processID, std::optional<std::string> bundleID, std::optional<std::string> name);

    std::optional<RunningApplication> frontmostApplication() override;
    FrontmostRead readFrontmostApplication() override;
    std::optional<RunningApplication> runningApplication(int processID) override;
};

} // namespace kestro::platform::fake
