#pragma once

#include "KestroBase/Geometry.h"
#include "KestroCore/AXTarget.h"
#include "platform/Accessibility.h"
#include "platform/Applications.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// Answers the recorder's three accessibility questions: the element under a point, the focused
// element, and where the secure text fields of the front window lie. Caches nothing: every call
// asks the platform afresh. Nothing is thrown or logged; every
// failure gives an absent value. Positions are global points. Main thread only, like the
// platform services it reads; they must outlive the resolver.
class AXResolver {
public:
    // The secure-field walk visits at most this many elements ...
    static constexpr int maxVisitedElements = 4000;
    // ... and never goes this deep (the window is depth 0). A walk that would go past either
    // has not seen every field: it answers nothing.
    static constexpr int maxDepth = 30;
    // A text area's value is its whole document: only this many Unicode scalars are kept.
    static constexpr std::size_t maxValueScalars = 500;

    AXResolver(platform::Accessibility& accessibility, platform::Applications& applications);

    // The element at a global point; a terminal's without its screen text.
    std::optional<AXTarget> target(Point at) const;
    // The element with the keyboard focus.
    std::optional<AXTarget> focusedTarget() const;
    // Global frames of the secure text fields in the front application's focused window (else
    // its main window), in the order a depth-first walk finds them, read attribute by attribute
    // on this thread.
    std::vector<Rect> secureFieldRects() const;
    // The same, or nothing when the window or part of it could not be read (the application did
    // not answer, or is not found over accessibility), the walk stopped at a bound, or the window
    // shows no element inside it (an application that shows accessibility only its window, as a
    // browser started without its accessibility does): then where its secure fields lie is not
    // known. An application that answers that it has no window gives the empty list.
    std::optional<std::vector<Rect>> readSecureFieldRects() const;

    // The focused element for a key press.
    struct Focus {
        std::optional<AXTarget> target;
        // Whether the key went into a secure field cannot be told: the lookup failed, timed out
        // or could not be brought up to date with the input before the key, or the application
        // in front is not found over accessibility; or the focus is a window that answers it
        // holds no element (its application shows accessibility nothing inside it); or the focus
        // is a terminal that does not echo (or whose echo cannot be read).
        bool unknown = false;
        // Of those, a terminal that does not echo.
        bool silentTerminal = false;
        // A terminal that echoed when asked.
        bool echoingTerminal = false;
        // The terminal element, of a focused terminal that echoes or not: what watchEcho()
        // watches.
        platform::AXElementRef terminal;
        // Of a silent terminal, echo was read off: the key showed nothing of its own.
        bool echoOff = false;
        // The process of the terminal the key went to, echoing or not; 0 when it went to none.
        // A window accessibility does not show has no terminal element, only its process.
        int terminalProcess = 0;
        // Of those, the program in front of the terminal relays the keys to a terminal
        // elsewhere, or the element stands for a terminal whose device is not on this machine
        // (a page's terminal served from elsewhere): what is typed shows there and may be read
        // unseen. Such a key is unknown and shows.
        bool relayed = false;
        bool unwatched = false;
        // The element edits text (a field, a text area, an editable document or cell): only
        // there do keys type text.
        bool takesText = false;
    };
    // `afterFocusMove`: input since the last lookup (a press, a key that types no text) may have
    // moved the focus, so the application is asked afresh rather than trusted from before.
    Focus focusForKey(bool afterFocusMove) const;
    // Watches the echo of the terminal a reading found echoing; null when it cannot be watched.
    std::shared_ptr<platform::TerminalEchoWatch> watchEcho(const Focus& focus) const;
    // Whether an element with this role and title stands for a terminal: a terminal's role, or a
    // text input named as the terminals drawn by web pages name theirs ("Terminal input",
    // "Terminal 2, bash").
    static bool standsForTerminal(const AXTarget& target);

    // The same frames, read when the reader is called, on any thread; nothing when they could
    // not be read or are not known (as for readSecureFieldRects()), the choice of window included.
    // The window is chosen now. Where the platform can search a window off the main thread the
    // fields are read only then, so they are as recent as the call; otherwise they are walked now
    // and the reader hands them over.
    using SecureFieldReader = std::function<std::optional<std::vector<Rect>>()>;
    SecureFieldReader secureFieldReader() const;

private:
    using ElementRef = platform::AXElementRef;

    std::optional<platform::AXValue> copyValue(const ElementRef& element,
                                               std::string_view attribute) const;
    std::optional<std::string> copyString(const ElementRef& element,
                                          std::string_view attribute) const;
    ElementRef copyElement(const ElementRef& element, std::string_view attribute) const;
    std::optional<Point> point(const ElementRef& element, std::string_view attribute) const;
    std::optional<Size> size(const ElementRef& element, std::string_view attribute) const;
    std::optional<Rect> globalFrame(const ElementRef& element) const;
    std::vector<ElementRef> children(const ElementRef& element) const;
    // `secrecyUnknown`, when given, learns whether the reads that decide isSecure went unanswered.
    AXTarget makeTarget(const ElementRef& element, bool* secrecyUnknown = nullptr) const;
    ElementRef frontWindow() const;
    // Where a key went cannot be told: the window in front may still be a terminal's, whose
    // screen shows it.
    Focus blindFocus() const;
    // The focus found a terminal of `processID`: the program in front of it may relay the keys.
    void checkRelay(Focus& focus, int processID, bool echoes) const;
    Focus withEcho(std::optional<AXTarget> target, const ElementRef& element) const;
    // False when the walk did not see every field below `element`: it stopped at a bound, or
    // `element` is the window (depth 0) and shows no element inside it.
    bool collectSecureRects(const ElementRef& element, std::vector<Rect>& into, int& visited,
                            int depth) const;

    platform::Accessibility& accessibility_;
    platform::Applications& applications_;
    // Reads that went unanswered so far; a lookup compares it before and after.
    mutable std::size_t unanswered_ = 0;
};

} // namespace kestro
