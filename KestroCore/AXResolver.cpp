#include "KestroCore/AXResolver.h"

#include "KestroBase/Text.h"
#include "KestroCore/TerminalLineJudge.h"

#include <algorithm>

namespace kestro {

namespace ax = platform::ax;

namespace {

bool takesTextByRole(const std::optional<std::string>& role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox" ||
           role == "AXSearchField";
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

AXResolver::AXResolver(platform::Accessibility& accessibility, platform::Applications& applications)
    : accessibility_(accessibility), applications_(applications) {}

std::optional<AXTarget> AXResolver::target(Point at) const {
    const ElementRef systemWide = accessibility_.systemWide();
    if (!systemWide) {
        return std::nullopt;
    }
    const ElementRef element = accessibility_.elementAtPosition(
        systemWide, static_cast<float>(at.x), static_cast<float>(at.y));
    if (!element) {
        return std::nullopt;
    }
    AXTarget target = makeTarget(element);
    if (target.axValue && (standsForTerminal(target) || accessibility_.terminalEcho(element) !=
                                                            platform::TerminalEcho::notATerminal)) {
        // A terminal's screen shows what was typed while it echoed, a password typed ahead of
        // the prompt that read it among it.
        target.axValue.reset();
    }
    return target;
}

std::optional<AXTarget> AXResolver::focusedTarget() const {
    const ElementRef systemWide = accessibility_.systemWide();
    if (!systemWide) {
        return std::nullopt;
    }
    const ElementRef element = copyElement(systemWide, ax::focusedUIElement);
    if (!element) {
        return std::nullopt;
    }
    return makeTarget(element);
}

AXResolver::ElementRef AXResolver::frontWindow() const {
    const platform::FrontmostRead front = applications_.readFrontmostApplication();
    if (front.ownerUnknown) {
        ++unanswered_; // a window is in front whose application cannot be asked
        return nullptr;
    }
    if (!front.application) {
        return nullptr;
    }
    const ElementRef app = accessibility_.application(front.application->processIdentifier);
    if (!app) {
        // Not found over accessibility: it was never asked, so what it shows is not known.
        ++unanswered_;
        return nullptr;
    }
    ElementRef window = copyElement(app, ax::focusedWindow);
    if (!window) {
        window = copyElement(app, ax::mainWindow);
    }
    return window;
}

std::vector<Rect> AXResolver::secureFieldRects() const {
    std::optional<std::vector<Rect>> rects = readSecureFieldRects();
    return rects ? std::move(*rects) : std::vector<Rect>{};
}

std::optional<std::vector<Rect>> AXResolver::readSecureFieldRects() const {
    const std::size_t before = unanswered_;
    std::vector<Rect> rects;
    bool complete = true;
    if (const ElementRef window = frontWindow()) {
        int visited = 0;
        complete = collectSecureRects(window, rects, visited, 0);
    }
    if (unanswered_ != before || !complete) {
        return std::nullopt;
    }
    return rects;
}

AXResolver::SecureFieldReader AXResolver::secureFieldReader() const {
    using Result = std::optional<std::vector<Rect>>;
    const std::size_t before = unanswered_;
    const ElementRef window = frontWindow();
    if (unanswered_ != before) {
        return [] { return Result(); }; // which window is in front could not be read
    }
    if (!window) {
        return [] { return Result(std::vector<Rect>{}); };
    }
    std::shared_ptr<platform::AXSecureFieldSearch> search =
        accessibility_.secureFieldSearch(window, maxVisitedElements, maxDepth);
    if (search) {
        return [search] { return search->run(); };
    }
    std::vector<Rect> rects;
    int visited = 0;
    if (!collectSecureRects(window, rects, visited, 0) || unanswered_ != before) {
        return [] { return Result(); };
    }
    return [rects = std::move(rects)] { return Result(rects); };
}

AXResolver::Focus AXResolver::focusForKey(bool afterFocusMove) const {
    if (afterFocusMove) {
        accessibility_.focusMayHaveMoved();
    }
    const ElementRef systemWide = accessibility_.systemWide();
    if (!systemWide) {
        return blindFocus(); // no accessibility at all
    }
    const std::size_t before = unanswered_;
    const ElementRef element = copyElement(systemWide, ax::focusedUIElement);
    if (unanswered_ != before) {
        return blindFocus();
    }
    if (!element) {
        // Nothing has the focus, as far as the accessibility service knows. Another client may
        // hold the keyboard, a window in front whose application cannot be found was never
        // asked, a terminal of the application may take the keys (an editor's terminal pane
        // that accessibility does not show).
        return blindFocus();
    }
    bool secrecyUnknown = false;
    AXTarget target = makeTarget(element, &secrecyUnknown);
    if (secrecyUnknown) {
        return blindFocus();
    }
    if (target.axRole == "AXWindow") {
        // A window whose application shows accessibility nothing inside it: the key went to
        // whatever it draws, a password field as well as any. A window known only from the
        // window system answers no children at all, and is taken as it is.
        const platform::AXRead inside = accessibility_.readAttributeValue(element, ax::children);
        if (inside.error == platform::AXError::cannotComplete) {
            return Focus{std::nullopt, true};
        }
        if (inside.value) {
            // As for the walk, a list that is not all elements counts as none.
            const auto* list = std::get_if<std::vector<ElementRef>>(&*inside.value);
            if (!list || list->empty() ||
                std::find(list->begin(), list->end(), nullptr) != list->end()) {
                return blindFocus();
            }
        }
    }
    return withEcho(std::move(target), element);
}

// Accessibility reports a terminal as a plain text area even at a password prompt; what is typed
// shows only while the terminal echoes, and a key into one that does not may be a password: it
// goes to no target.
AXResolver::Focus AXResolver::withEcho(std::optional<AXTarget> target,
                                       const ElementRef& element) const {
    const platform::TerminalEcho echo = accessibility_.terminalEcho(element);
    Focus focus;
    if (echo == platform::TerminalEcho::notATerminal) {
        if (target && standsForTerminal(*target)) {
            // Its device is not on this machine, or not one Kestro finds: what the program at
            // the other end makes of the keys cannot be watched.
            focus.unknown = true;
            focus.silentTerminal = true;
            focus.unwatched = true;
            focus.terminal = element;
            focus.terminalProcess = accessibility_.processID(element);
            return focus;
        }
        focus.takesText = target && (takesTextByRole(target->axRole) ||
                                     copyString(element, ax::editable) == "true");
        focus.target = std::move(target);
        return focus;
    }
    focus.terminal = element;
    focus.terminalProcess = accessibility_.processID(element);
    if (echo == platform::TerminalEcho::echoes) {
        // Its value is its screen, which shows what was typed while it echoed: a password typed
        // ahead of the prompt that read it unseen among it.
        if (target) {
            target->axValue.reset();
        }
        focus.target = std::move(target);
        focus.echoingTerminal = true;
        focus.takesText = true;
    } else {
        focus.unknown = true;
        focus.silentTerminal = true;
        focus.echoOff = echo == platform::TerminalEcho::echoOff;
    }
    checkRelay(focus, focus.terminalProcess, echo == platform::TerminalEcho::echoes);
    return focus;
}

AXResolver::Focus AXResolver::blindFocus() const {
    Focus focus{std::nullopt, true};
    const platform::FrontmostRead front = applications_.readFrontmostApplication();
    if (front.ownerUnknown || !front.application) {
        return focus;
    }
    const int pid = front.application->processIdentifier;
    // An application accessibility shows is asked as one; a window it does not show (a terminal
    // without accessibility) by its process.
    const ElementRef app = accessibility_.application(pid);
    const platform::TerminalEcho echo =
        app ? accessibility_.terminalEcho(app) : accessibility_.terminalEchoOfProcess(pid);
    if (echo == platform::TerminalEcho::notATerminal) {
        return focus;
    }
    // Only whether the terminal is silent is told apart: a key that went to it shows while it
    // echoes.
    focus.terminal = app;
    focus.terminalProcess = pid;
    focus.silentTerminal =
        echo == platform::TerminalEcho::silent || echo == platform::TerminalEcho::echoOff;
    focus.echoOff = echo == platform::TerminalEcho::echoOff;
    checkRelay(focus, pid, echo == platform::TerminalEcho::echoes);
    return focus;
}

void AXResolver::checkRelay(Focus& focus, int processID, bool echoes) const {
    const std::optional<std::vector<std::string>> programs =
        processID > 0 ? accessibility_.terminalFrontPrograms(processID) : std::nullopt;
    if (!programs || !TerminalLineJudge::relaysKeys(*programs, echoes)) {
        return;
    }
    focus.target.reset();
    focus.unknown = true;
    focus.silentTerminal = true;
    focus.echoingTerminal = false;
    focus.echoOff = false;
    focus.relayed = true;
    focus.takesText = false;
}

bool AXResolver::standsForTerminal(const AXTarget& target) {
    if (target.axSubrole == ax::terminalSubrole) {
        return true;
    }
    if (!takesTextByRole(target.axRole) || !target.axTitle) {
        return false;
    }
    const std::string title = lowered(*target.axTitle);
    if (title == "terminal input") {
        return true;
    }
    // "Terminal 2, bash": a numbered terminal of an editor built on a page.
    constexpr std::string_view prefix = "terminal ";
    return title.starts_with(prefix) && title.size() > prefix.size() &&
           title[prefix.size()] >= '0' && title[prefix.size()] <= '9';
}

std::shared_ptr<platform::TerminalEchoWatch> AXResolver::watchEcho(const Focus& focus) const {
    if (focus.relayed || focus.unwatched) {
        return nullptr;
    }
    if (focus.terminal) {
        return accessibility_.watchTerminalEcho(focus.terminal);
    }
    return focus.terminalProcess > 0
               ? accessibility_.watchTerminalEchoOfProcess(focus.terminalProcess)
               : nullptr;
}

std::optional<platform::AXValue> AXResolver::copyValue(const ElementRef& element,
                                                       std::string_view attribute) const {
    if (!element) {
        return std::nullopt;
    }
    platform::AXRead read = accessibility_.readAttributeValue(element, attribute);
    if (read.error == platform::AXError::cannotComplete) {
        ++unanswered_;
    }
    return std::move(read.value);
}

std::optional<std::string> AXResolver::copyString(const ElementRef& element,
                                                  std::string_view attribute) const {
    std::optional<platform::AXValue> value = copyValue(element, attribute);
    if (!value) {
        return std::nullopt;
    }
    if (auto* text = std::get_if<std::string>(&*value)) {
        return std::move(*text);
    }
    return std::nullopt;
}

AXResolver::ElementRef AXResolver::copyElement(const ElementRef& element,
                                               std::string_view attribute) const {
    std::optional<platform::AXValue> value = copyValue(element, attribute);
    if (!value) {
        return nullptr;
    }
    if (auto* found = std::get_if<ElementRef>(&*value)) {
        return *found;
    }
    return nullptr;
}

std::optional<Point> AXResolver::point(const ElementRef& element,
                                       std::string_view attribute) const {
    std::optional<platform::AXValue> value = copyValue(element, attribute);
    if (!value) {
        return std::nullopt;
    }
    if (auto* p = std::get_if<Point>(&*value)) {
        return *p;
    }
    return std::nullopt;
}

std::optional<Size> AXResolver::size(const ElementRef& element, std::string_view attribute) const {
    std::optional<platform::AXValue> value = copyValue(element, attribute);
    if (!value) {
        return std::nullopt;
    }
    if (auto* s = std::get_if<Size>(&*value)) {
        return *s;
    }
    return std::nullopt;
}

std::optional<Rect> AXResolver::globalFrame(const ElementRef& element) const {
    const std::optional<Point> origin = point(element, ax::position);
    if (!origin) {
        return std::nullopt;
    }
    const std::optional<Size> extent = size(element, ax::size);
    if (!extent) {
        return std::nullopt;
    }
    return Rect{*origin, *extent};
}

std::vector<AXResolver::ElementRef> AXResolver::children(const ElementRef& element) const {
    std::optional<platform::AXValue> value = copyValue(element, ax::children);
    if (!value) {
        return {};
    }
    auto* list = std::get_if<std::vector<ElementRef>>(&*value);
    if (!list) {
        return {};
    }
    for (const ElementRef& child : *list) {
        if (!child) {
            return {}; // a list that is not all elements counts as none
        }
    }
    return std::move(*list);
}

AXTarget AXResolver::makeTarget(const ElementRef& element, bool* secrecyUnknown) const {
    const std::size_t before = unanswered_;
    const std::optional<std::string> role = copyString(element, ax::role);
    const std::optional<std::string> subrole = copyString(element, ax::subrole);
    if (secrecyUnknown) {
        *secrecyUnknown = unanswered_ != before;
    }
    const bool isSecure = subrole == ax::secureTextField || role == ax::secureTextField;

    const int pid = accessibility_.processID(element);
    std::optional<platform::RunningApplication> app;
    if (pid != 0) {
        app = applications_.runningApplication(pid);
    }

    ElementRef window = copyElement(element, ax::window);
    if (!window) {
        window = copyElement(element, ax::topLevelUIElement);
    }
    std::optional<std::string> windowTitle;
    if (window) {
        windowTitle = copyString(window, ax::title);
    }

    std::optional<Rect> frameInWindow;
    if (const std::optional<Rect> frame = globalFrame(element)) {
        const std::optional<Rect> windowFrame = window ? globalFrame(window) : std::nullopt;
        if (windowFrame) {
            frameInWindow = Rect::make(frame->origin.x - windowFrame->origin.x,
                                       frame->origin.y - windowFrame->origin.y, frame->size.width,
                                       frame->size.height);
        } else {
            frameInWindow = frame;
        }
    }

    AXTarget target;
    if (app) {
        target.appBundleID = app->bundleIdentifier;
        target.appName = app->localizedName;
    }
    target.windowTitle = windowTitle;
    target.axRole = role;
    target.axSubrole = subrole;
    target.axTitle = copyString(element, ax::title);
    if (!isSecure) {
        // A text area's value is its whole document; it would be copied into every stored
        // target and every line of the model's prompt.
        if (std::optional<std::string> value = copyString(element, ax::value)) {
            target.axValue = text::prefixScalars(*value, maxValueScalars);
        }
    }
    target.axIdentifier = copyString(element, ax::identifier);
    target.frameInWindow = frameInWindow;
    target.isSecure = isSecure;
    return target;
}

bool AXResolver::collectSecureRects(const ElementRef& element, std::vector<Rect>& into,
                                    int& visited, int depth) const {
    if (visited >= maxVisitedElements || depth >= maxDepth) {
        return false; // an element left unvisited may be a secure field
    }
    ++visited;
    bool secure = copyString(element, ax::subrole) == ax::secureTextField;
    if (!secure) {
        secure = copyString(element, ax::role) == ax::secureTextField;
    }
    if (secure) {
        if (const std::optional<Rect> frame = globalFrame(element)) {
            into.push_back(*frame);
        }
        return true;
    }
    const std::vector<ElementRef> inside = children(element);
    if (depth == 0 && inside.empty()) {
        // A window that shows nothing inside it hides what it draws, password fields included.
        return false;
    }
    for (const ElementRef& child : inside) {
        if (!collectSecureRects(child, into, visited, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace kestro
