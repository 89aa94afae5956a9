#include "KestroCore/Recorder.h"

#include "KestroBase/Text.h"
#include "KestroCore/Displays.h"
#include "KestroCore/TerminalLineJudge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace kestro {

namespace {

constexpr std::uint64_t kCommandFlag = 0x100000;
constexpr std::uint64_t kControlFlag = 0x40000;
constexpr std::uint64_t kOptionFlag = 0x80000;
constexpr std::uint64_t kShiftFlag = 0x20000;

// Keys that never type text, whatever characters they report.
bool isNonTextKey(std::uint16_t keyCode) {
    switch (keyCode) {
    case 36:  // Return
    case 48:  // Tab
    case 53:  // Escape
    case 51:  // Delete
    case 117: // Forward Delete
    case 123: // Left Arrow
    case 124: // Right Arrow
    case 125: // Down Arrow
    case 126: // Up Arrow
    case 115: // Home
    case 116: // Page Up
    case 119: // End
    case 121: // Page Down
    case 76:  // keypad Enter
        return true;
    default:
        return false;
    }
}

// Keys that hand a terminal's line to its program: Return, keypad Enter, and Control with D
// (end of file), J (line feed) or M (carriage return).
bool endsTerminalLine(std::uint16_t keyCode, std::uint64_t flags) {
    if (keyCode == 36 || keyCode == 76) {
        return true;
    }
    return (flags & kControlFlag) != 0 && (keyCode == 2 || keyCode == 38 || keyCode == 46);
}

// The keys terminals paste with: Control-Shift-V and Shift-Insert.
bool pastesInTerminal(std::uint16_t keyCode, std::uint64_t flags) {
    const std::uint64_t held = flags & (kCommandFlag | kControlFlag | kOptionFlag | kShiftFlag);
    return (keyCode == 9 && held == (kControlFlag | kShiftFlag)) ||
           (keyCode == 114 && held == kShiftFlag);
}

std::string relativeFramePath(std::int64_t reservation) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "frames/%06lld", static_cast<long long>(reservation));
    return std::string(buffer) + ".png";
}

// Halves away from zero; nothing for a product no capture could be asked for.
std::optional<int> pixelCount(double points, double scale) {
    const double product = std::round(points * scale);
    if (!std::isfinite(product) || product < 1 ||
        product > static_cast<double>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(product);
}

} // namespace

Recorder::Recorder(Platform platform)
    : platform_(platform), resolver_(platform.accessibility, platform.applications),
      monitor_(platform.taps, platform.queue), capturer_(platform.screenCapture, platform.queue),
      lines_(resolver_, platform.clock), startDate_(platform.clock.now()),
      startMonotonic_(platform.clock.monotonicSeconds()), self_(std::make_shared<Recorder*>(this)) {
}

Recorder::~Recorder() {
    monitor_.onSignal = nullptr;
    monitor_.onEnded = nullptr;
    monitor_.stop();
}

double Recorder::offset() const {
    // The monotonic clock: a change of the wall clock during a recording must neither hold back
    // key frames nor make offsets run backwards.
    return platform_.clock.monotonicSeconds() - startMonotonic_;
}

bool Recorder::start() {
    if (isRecording_) {
        return true;
    }
    if (stopping_) {
        return false;
    }
    // The tap first: a recording that could never receive input must not begin (nor leave an
    // empty folder behind). Signals arrive through later work items, so none is handled before
    // the fields below are reset.
    monitor_.onSignal = [this](const InputMonitor::Signal& signal) { handle(signal); };
    monitor_.onEnded = [this] { inputLost(); };
    if (!monitor_.start()) {
        monitor_.onSignal = nullptr;
        monitor_.onEnded = nullptr;
        return false;
    }
    ++generation_;
    id_ = Uuid::random();
    startDate_ = platform_.clock.now();
    startMonotonic_ = platform_.clock.monotonicSeconds();
    displays_ = Displays::all(platform_.displays);

    events_.clear();
    appContexts_.clear();
    lastMousePoint_.reset();
    gesture_.reset();
    keyRun_.reset();
    scrollRun_.reset();
    lines_.clear();
    focusMayHaveMoved_ = true;
    framesRequested_ = 0;
    framesByReservation_.clear();
    captureTasks_.clear();
    captureTickets_.clear();
    lastFrameOffset_ = -1.0;
    framesInFlight_.clear();
    inputUnsure_ = false;
    heldBytes_ = 0;
    holdCheckScheduled_ = false;

    framesFolderReady_ = false;
    try {
        store_.prepareFramesDirectory(id_);
        framesFolderReady_ = true;
    } catch (const std::exception&) {
        // No frame is taken in this recording: what stands in the folder's place (a link to
        // elsewhere, a file) is not ours to write into, even should it change meanwhile.
    }
    noteContext(resolver_.focusedTarget());
    isRecording_ = true;
    return true;
}

std::optional<double> Recorder::arrivalOf(std::uint32_t serverTime) const {
    if (serverTime == 0) {
        return std::nullopt;
    }
    const double now = platform_.clock.monotonicSeconds();
    const auto nowMs = static_cast<std::uint64_t>(std::max(0.0, now) * 1000.0);
    // The server counts milliseconds of the monotonic clock, wrapping at 32 bits; a time from
    // another clock lands far from now.
    const std::uint32_t ago = static_cast<std::uint32_t>(nowMs) - serverTime;
    if (ago > 60000) {
        return std::nullopt;
    }
    return now - ago / 1000.0;
}

void Recorder::handle(const InputMonitor::Signal& signal) {
    const auto* key = std::get_if<InputMonitor::Key>(&signal);
    arrival_ = key ? arrivalOf(key->time) : std::nullopt;
    settleTerminalLines(false);
    std::visit(
        [this](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, InputMonitor::MouseDown>) {
                lastMousePoint_ = s.point;
                if (s.button == InputMonitor::MouseButton::other) {
                    // Not recorded, but it may focus a field (a middle click also pastes): the
                    // keys after it are asked about afresh.
                    focusMayHaveMoved_ = true;
                    flushKeyRun();
                    flushScroll();
                    if (!s.grabbedElsewhere) {
                        // The selection goes where the press went, which it focused.
                        lines_.paste(focusForKey());
                    }
                    return;
                }
                focusMayHaveMoved_ = true;
                flushKeyRun();
                flushScroll();
                std::optional<AXTarget> target = resolver_.target(s.point);
                noteContext(target);
                // Under another client's keyboard grab its window (a password prompt) may be the
                // one pressed, and its secure fields are not searched: no picture.
                std::optional<std::int64_t> reservation =
                    s.grabbedElsewhere ? std::nullopt : requestFrame(s.point);
                const double at = offset();
                // A gesture still pending (a second button pressed) is replaced and lost.
                gesture_ = MouseGesture{s.point,           s.button,    s.clickCount, at,
                                        std::move(target), reservation, false};
            } else if constexpr (std::is_same_v<T, InputMonitor::MouseUp>) {
                lastMousePoint_ = s.point;
                emitMouseGesture(s.point);
            } else if constexpr (std::is_same_v<T, InputMonitor::MouseDragged>) {
                lastMousePoint_ = s.point;
                if (gesture_) {
                    gesture_->dragged = true;
                }
            } else if constexpr (std::is_same_v<T, InputMonitor::Scroll>) {
                lastMousePoint_ = s.point;
                flushKeyRun();
                if (scrollRun_ && scrollRun_->grabbed != s.grabbedElsewhere) {
                    flushScroll(); // a grab began or ended: a run of its own, framed or not
                }
                if (scrollRun_) {
                    scrollRun_->dx += s.deltaX;
                    scrollRun_->dy += s.deltaY;
                } else {
                    std::optional<AXTarget> target = resolver_.target(s.point);
                    // Not pictured under another client's keyboard grab, as a press.
                    std::optional<std::int64_t> reservation =
                        s.grabbedElsewhere ? std::nullopt : requestFrame(s.point);
                    const double at = offset();
                    scrollRun_ = ScrollRun{s.point,           s.deltaX,    s.deltaY,          at,
                                           std::move(target), reservation, s.grabbedElsewhere};
                }
            } else {
                handleKey(s.keyCode, s.flags, s.characters, s.grabbedElsewhere);
            }
        },
        signal);
}

void Recorder::emitMouseGesture(Point e) {
    if (!gesture_) {
        return;
    }
    MouseGesture g = std::move(*gesture_);
    gesture_.reset();
    ActionEvent event{.timeOffset = g.offset,
                      .location = g.point,
                      .target = std::move(g.target),
                      .frameIndex = g.frameReservation};
    const double distance = std::hypot(e.x - g.point.x, e.y - g.point.y);
    if (g.dragged && distance > dragThreshold) {
        event.type = ActionType::drag;
        event.endLocation = e;
    } else if (g.button == InputMonitor::MouseButton::right) {
        event.type = ActionType::rightClick;
    } else if (g.clickCount < 2) {
        event.type = ActionType::click;
    } else {
        event.type = ActionType::doubleClick;
    }
    events_.push_back(std::move(event));
}

bool Recorder::isTextProducing(std::uint16_t keyCode,
                               const std::optional<std::string>& characters) {
    if (isNonTextKey(keyCode) || !characters || characters->empty()) {
        return false;
    }
    return text::decodeUtf8(*characters).front() >= 0x20;
}

bool Recorder::sameTarget(const std::optional<AXTarget>& a, const std::optional<AXTarget>& b) {
    return a && b && a->appBundleID == b->appBundleID && a->axRole == b->axRole &&
           a->axIdentifier == b->axIdentifier && a->axTitle == b->axTitle;
}

AXResolver::Focus Recorder::focusForKey() {
    AXResolver::Focus focus = resolver_.focusForKey(focusMayHaveMoved_);
    if (!focus.unknown) {
        focusMayHaveMoved_ = false;
    }
    return focus;
}

void Recorder::handleKey(std::uint16_t keyCode, std::uint64_t flags,
                         const std::optional<std::string>& characters, bool grabbedElsewhere) {
    const bool shortcut = (flags & (kCommandFlag | kControlFlag)) != 0;
    const bool isText = !shortcut && isTextProducing(keyCode, characters);
    if (grabbedElsewhere) {
        // Another client holds the keyboard (a screen locker, a password prompt): the focused
        // element did not get the key, and what did cannot be asked, nor its window searched
        // for secure fields: no text and no picture. After the grab the focus is asked afresh.
        focusMayHaveMoved_ = true;
        if (!isText || !characters) {
            flushKeyRun();
            flushScroll();
            appendKeystroke(keyCode, flags, std::nullopt, false);
            return;
        }
        if (!keyRun_ || !keyRun_->grabbed) {
            beginBlindRun(true, false);
            keyRun_->grabbed = true;
        }
        return;
    }
    if (!isText || !characters) {
        TerminalLineTracker::Line line = keyRun_ ? keyRun_->line : nullptr;
        const bool endsLine = endsTerminalLine(keyCode, flags);
        flushKeyRun();
        flushScroll();
        if (!line && endsLine && !lines_.empty()) {
            // A line left open by a click or another key, in the terminal in front.
            const platform::FrontmostRead front = platform_.applications.readFrontmostApplication();
            if (front.application) {
                line = lines_.openLine(front.application->processIdentifier);
            }
        }
        if (line && endsLine) {
            lines_.end(*line);
            // The terminal is made to take the key before it is asked about, so the line reaches
            // its device about when the reading below succeeds.
            focusMayHaveMoved_ = true;
        }
        AXResolver::Focus focus = focusForKey();
        if (!line && endsLine && focus.terminalProcess > 0 &&
            (focus.echoingTerminal || focus.relayed || focus.unwatched)) {
            // No key of it was seen, but text may have gone into it unseen (pasted from a menu,
            // dropped): it is judged as a typed line, from what its device shows now.
            line = focus.echoingTerminal ? lines_.lineFor(focus, true) : lines_.blindLine(focus);
            line->shown = true;
            lines_.end(*line);
        }
        if (line && endsLine) {
            lines_.handOver(*line, focus);
        } else if (!isText && pastesInTerminal(keyCode, flags)) {
            lines_.paste(focus);
        }
        if (endsLine) {
            lines_.watchAfterEnd(focus);
        }
        appendKeystroke(keyCode, flags, std::move(focus.target));
        // Tab, Return, a shortcut: the keys after it may go to another element.
        focusMayHaveMoved_ = true;
        return;
    }
    handleText(*characters);
    if (flags & kOptionFlag) {
        // Alt with a letter may be a mnemonic that moves the focus.
        focusMayHaveMoved_ = true;
    }
}

void Recorder::appendKeystroke(std::uint16_t keyCode, std::uint64_t flags,
                               std::optional<AXTarget> target, bool withFrame) {
    noteContext(target);
    std::optional<std::int64_t> reservation =
        withFrame ? requestFrame(lastMousePoint_) : std::nullopt;
    events_.push_back(ActionEvent{.timeOffset = offset(),
                                  .type = ActionType::keystroke,
                                  .target = std::move(target),
                                  .keyCode = keyCode,
                                  .modifierFlags = flags,
                                  .frameIndex = reservation});
}

// A secure run for keys whose field cannot be told: it keeps no text.
void Recorder::beginBlindRun(bool held, bool withFrame) {
    flushKeyRun();
    const std::optional<std::int64_t> reservation =
        withFrame ? requestFrame(lastMousePoint_) : std::nullopt;
    keyRun_ = KeyRun{.secure = true,
                     .offset = offset(),
                     .frameReservation = reservation,
                     .unresolved = true,
                     .held = held};
}

void Recorder::handleText(const std::string& characters) {
    if (keyRun_ && keyRun_->grabbed) {
        flushKeyRun(); // the grab has ended: this key is decided as any other
    }
    if (keyRun_ && keyRun_->held) {
        // Up to the next key without text, a reading that says otherwise may have been made
        // after the application handled that key: the Tab typed at once after a password moves
        // the focus, the Return after it has a prompt turn echo back on.
        return;
    }
    AXResolver::Focus focus = focusForKey();
    if (focus.unknown) {
        if (keyRun_ && keyRun_->line && focus.silentTerminal) {
            // Echo went off while the line was being typed: the keys before may be part of
            // what the program now reads unseen.
            withholdKeyRun();
            return;
        }
        // Whether this key went into a secure field cannot be told, so its text is not kept:
        // an open secure run takes it (and drops it), or a secure run begins.
        if (keyRun_ && keyRun_->secure) {
            keyRun_->held = focus.silentTerminal; // a held run never gets here
            if (!keyRun_->line && focus.echoOff) {
                keyRun_->echoOff = true;
                keyRun_->arrived = arrival_;
            }
            withholdTerminalRun(focus);
            return;
        }
        beginBlindRun(focus.silentTerminal);
        keyRun_->echoOff = focus.echoOff;
        keyRun_->arrived = arrival_;
        withholdTerminalRun(focus);
        // Before its picture is placed.
        noteEchoOffRun(*keyRun_, platform_.clock.monotonicSeconds());
        return;
    }
    std::optional<AXTarget> target = std::move(focus.target);
    // Only an element that edits text types it: keys into a canvas, a drawing area or a remote
    // screen keep none, whatever shows them.
    const bool isSecure = target && target->isSecure;
    const bool secure = isSecure || !target || !focus.takesText;
    if (keyRun_ && keyRun_->unresolved && isSecure) {
        // The run begun blind turns out to be in a secure field: it is that field's run. What the
        // window was shaded for stays so.
        keyRun_->target = target;
        keyRun_->line.reset();
        keyRun_->unresolved = false;
        keyRun_->held = true;
        noteContext(target);
        return;
    }
    if (!isSecure) {
        // The reading was made after this key was handled. Whatever was typed since is read
        // now: a key or press among it that may move the focus or end a line may also have
        // been handled by the application before the reading, which then tells nothing of
        // this key.
        // Already known to be overtaken, the round trip to the server is spared.
        const bool overtaken = monitor_.focusMovesWaiting() > 0 || !monitor_.readWaitingInput() ||
                               monitor_.focusMovesWaiting() > 0;
        if (overtaken) {
            if (keyRun_ && keyRun_->line) {
                withholdKeyRun(); // its echo may have gone off and on again meanwhile
                return;
            }
            if (keyRun_ && keyRun_->secure) {
                keyRun_->held = true;
                withholdTerminalRun(focus);
                return;
            }
            beginBlindRun(true);
            withholdTerminalRun(focus);
            return;
        }
    }
    // A password field and a plain field of one application often look alike to sameTarget:
    // a change of secureness always starts a new run, so no password joins plain text. A
    // secure run is held, so only a plain run goes on here.
    if (keyRun_ && !keyRun_->unresolved && !keyRun_->secure && !secure &&
        sameTarget(keyRun_->target, target)) {
        keyRun_->text += characters;
        return;
    }
    flushKeyRun();
    TerminalLineTracker::Line line =
        !secure && focus.echoingTerminal ? lines_.lineFor(focus, true) : nullptr;
    if (line) {
        line->shown = true;
    }
    std::optional<std::int64_t> reservation = requestFrame(lastMousePoint_);
    keyRun_ = KeyRun{.text = secure ? std::string() : characters,
                     .target = target,
                     .secure = secure,
                     .offset = offset(),
                     .frameReservation = reservation,
                     .held = secure,
                     .line = std::move(line)};
    noteContext(target);
}

void Recorder::noteEchoOffRun(const KeyRun& run, double to) {
    if (run.echoOff && run.line && !run.line->shown &&
        lines_.mayHaveShown(run.line->terminal, run.arrived, to)) {
        run.line->shown = true;
    }
}

void Recorder::withholdTerminalRun(const AXResolver::Focus& focus) {
    if (!keyRun_->line) {
        keyRun_->line = lines_.blindLine(focus);
    }
}

void Recorder::withholdKeyRun() {
    if (keyRun_->line) {
        // Its line keeps no text, nor any picture of it; the run stays part of it.
        keyRun_->line->doubt(TerminalLineDoubt::echoUnsure);
    }
    keyRun_->text.clear();
    keyRun_->target.reset();
    keyRun_->secure = true;
    keyRun_->unresolved = true;
    keyRun_->held = true;
}

void Recorder::flushKeyRun() {
    if (!keyRun_) {
        return;
    }
    KeyRun r = std::move(*keyRun_);
    keyRun_.reset();
    // Up to when the input that ends it came.
    noteEchoOffRun(r, arrival_.value_or(platform_.clock.monotonicSeconds()));
    std::optional<std::string> typed;
    if (!r.secure && !r.text.empty()) {
        typed = std::move(r.text);
    }
    if (r.line) {
        r.line->runEvents.push_back(events_.size());
    }
    events_.push_back(ActionEvent{.timeOffset = r.offset,
                                  .type = ActionType::keystroke,
                                  .target = std::move(r.target),
                                  .typedText = std::move(typed),
                                  .frameIndex = r.frameReservation});
}

void Recorder::flushScroll() {
    if (!scrollRun_) {
        return;
    }
    ScrollRun r = std::move(*scrollRun_);
    scrollRun_.reset();
    events_.push_back(ActionEvent{.timeOffset = r.offset,
                                  .type = ActionType::scroll,
                                  .location = r.point,
                                  .scrollDelta = Size{r.dx, r.dy},
                                  .target = std::move(r.target),
                                  .frameIndex = r.frameReservation});
}

void Recorder::settleTerminalLines(bool final) {
    for (const TerminalLineTracker::Verdict& verdict : lines_.settle(final)) {
        TerminalLine& line = *verdict.line;
        if (!verdict.keepsText) {
            if (keyRun_ && keyRun_->line == verdict.line && !keyRun_->secure) {
                withholdKeyRun(); // settled while still being typed: echo went off meanwhile
            }
            for (const std::size_t at : line.runEvents) {
                events_[at].typedText.reset();
                events_[at].target.reset();
            }
            line.runEvents.clear();
        }
        lineJudged(line, verdict.keepsText);
    }
}

void Recorder::lineJudged(const TerminalLine& line, bool keepsText) {
    std::vector<std::int64_t> ready;
    for (auto& [n, frame] : framesInFlight_) {
        const auto before = frame.waitingOn.size();
        std::erase_if(frame.waitingOn, [&](const auto& waited) { return waited.get() == &line; });
        if (frame.waitingOn.size() == before) {
            continue;
        }
        if (!keepsText && line.shown) {
            frame.blackTerminals.insert(line.terminal);
        }
        if (frame.waitingOn.empty() && frame.picture) {
            ready.push_back(n);
        }
    }
    for (const std::int64_t n : ready) {
        writeFrame(n, false);
    }
}

void Recorder::giveUpFrame(std::int64_t n) {
    if (forgetFrame(n)) {
        capturer_.cancel(captureTickets_[n]); // it keeps no file, even one written later
    }
}

bool Recorder::forgetFrame(std::int64_t n) {
    auto it = framesInFlight_.find(n);
    if (it == framesInFlight_.end()) {
        return false;
    }
    if (it->second.heldSince >= 0 && it->second.picture) {
        heldBytes_ -= it->second.picture->image.rgba.size();
    }
    framesInFlight_.erase(it);
    return true;
}

void Recorder::noteContext(const std::optional<AXTarget>& t) {
    if (!t || !t->appBundleID) {
        return;
    }
    if (!appContexts_.empty() && appContexts_.back().bundleID == t->appBundleID) {
        return;
    }
    appContexts_.push_back(AppContextSnapshot{.timeOffset = offset(),
                                              .bundleID = t->appBundleID,
                                              .appName = t->appName,
                                              .windowTitle = t->windowTitle});
}

Point Recorder::mainCenter() const {
    const DisplayInfo* chosen = nullptr;
    for (const DisplayInfo& d : displays_) {
        if (d.isMain) {
            chosen = &d;
            break;
        }
    }
    if (!chosen && !displays_.empty()) {
        chosen = &displays_.front();
    }
    if (!chosen) {
        return Point{0, 0};
    }
    return Point{chosen->frame.origin.x + chosen->frame.size.width / 2,
                 chosen->frame.origin.y + chosen->frame.size.height / 2};
}

std::vector<Rect> Recorder::secureRegionsInPixels(const std::vector<Rect>& fields,
                                                  const DisplayInfo& display) {
    const double s = display.scaleFactor;
    const double width = display.frame.size.width * s;
    const double height = display.frame.size.height * s;
    std::vector<Rect> regions;
    for (const Rect& r : fields) {
        const double minX = std::min(r.origin.x, r.origin.x + r.size.width);
        const double minY = std::min(r.origin.y, r.origin.y + r.size.height);
        const double x = (minX - display.frame.origin.x) * s;
        const double y = (minY - display.frame.origin.y) * s;
        const double w = std::abs(r.size.width) * s;
        const double h = std::abs(r.size.height) * s;
        const double left = std::max(0.0, x);
        const double top = std::max(0.0, y);
        const double right = std::min(width, x + w);
        const double bottom = std::min(height, y + h);
        if (left < right && top < bottom) {
            regions.push_back(Rect::make(left, top, right - left, bottom - top));
        }
    }
    return regions;
}

std::optional<std::int64_t> Recorder::requestFrame(std::optional<Point> at) {
    const double now = offset();
    // A gap of exactly minFrameGap passes; offsets are differences of large clock readings, so
    // allow for their rounding.
    if (lastFrameOffset_ >= 0 && now - lastFrameOffset_ < minFrameGap - 1e-9) {
        return std::nullopt;
    }
    const Point point = at ? *at : lastMousePoint_ ? *lastMousePoint_ : mainCenter();
    const std::optional<DisplayInfo> display = Displays::display(point, displays_);
    if (!display) {
        return std::nullopt;
    }
    const std::optional<int> pixelWidth =
        pixelCount(display->frame.size.width, display->scaleFactor);
    const std::optional<int> pixelHeight =
        pixelCount(display->frame.size.height, display->scaleFactor);
    if (!pixelWidth || !pixelHeight) {
        return std::nullopt;
    }
    lastFrameOffset_ = now;
    const std::int64_t n = ++framesRequested_;
    if (!framesFolderReady_) {
        return n; // a failed capture: its number is used up, nothing is taken or written
    }
    const std::string relativePath = relativeFramePath(n);
    const std::filesystem::path url = store_.frameURL(id_, relativePath);
    // The front window is chosen now; its secure fields are read on the capturer's thread just
    // before the screenshot (where the platform can search there), so that a large window never
    // holds up the input handling and the fields are no older than the image.
    FrameCapturer::Redaction redaction = [fields = resolver_.secureFieldReader(),
                                          display =
                                              *display]() -> std::optional<std::vector<Rect>> {
        std::optional<std::vector<Rect>> rects = fields();
        if (!rects) {
            return std::nullopt; // unknown fields: the frame fails rather than show them
        }
        return secureRegionsInPixels(*rects, display);
    };

    captureTasks_.push_back(n);
    framesInFlight_[n] = FrameInFlight{
        .display = *display,
        .frame =
            FrameRef{.timeOffset = now, .relativePath = relativePath, .displayID = display->id}};
    std::weak_ptr<Recorder*> weak = self_;
    const std::uint64_t generation = generation_;
    captureTickets_[n] = capturer_.takePicture(
        display->id, *pixelWidth, *pixelHeight, std::move(redaction),
        [weak, generation, n](std::optional<FrameCapturer::Picture> picture) mutable {
            auto self = weak.lock();
            if (!self || (*self)->generation_ != generation) {
                return; // the recorder, or its recording, is gone
            }
            (*self)->pictureTaken(n, std::move(picture));
        });
    return n;
}

void Recorder::pictureTaken(std::int64_t n, std::optional<FrameCapturer::Picture> picture) {
    auto it = framesInFlight_.find(n);
    if (it == framesInFlight_.end()) {
        return; // given up on
    }
    if (!picture) {
        captureFinished(n, std::nullopt);
        return;
    }
    it->second.picture = std::move(picture);
    if (!monitor_.isRunning()) {
        placePicture(n); // no more input will be handled: every line it may show is known
        return;
    }
    // A key the terminal echoed into this picture may not have been handled yet: the input seen
    // so far is fetched, and the picture placed once it has been handled. When that cannot be
    // made sure of, no picture is kept.
    if (!monitor_.readWaitingInput()) {
        captureFinished(n, std::nullopt);
        return;
    }
    std::weak_ptr<Recorder*> weak = self_;
    const std::uint64_t generation = generation_;
    platform_.queue.post([weak, generation, n] {
        auto self = weak.lock();
        if (self && (*self)->generation_ == generation) {
            (*self)->placePicture(n);
        }
    });
}

void Recorder::placePicture(std::int64_t n) {
    auto it = framesInFlight_.find(n);
    if (it == framesInFlight_.end() || !it->second.picture) {
        return;
    }
    if (inputUnsure_) {
        captureFinished(n, std::nullopt);
        return;
    }
    settleTerminalLines(false);
    FrameInFlight& frame = it->second;
    frame.blackTerminals = lines_.shaded();
    frame.waitingOn = lines_.undecidedShown();
    if (frame.waitingOn.empty()) {
        writeFrame(n, false);
        return;
    }
    // Held in memory: nothing of a line that may keep no text reaches the disk before its fate.
    frame.heldSince = offset();
    heldBytes_ += frame.picture->image.rgba.size();
    writeOverdueFrames(); // the lines were just settled
}

void Recorder::checkHeldFrames() {
    settleTerminalLines(false);
    writeOverdueFrames();
}

void Recorder::writeOverdueFrames() {
    // Oldest first: reservations are numbered in order.
    std::vector<std::int64_t> overdue;
    std::size_t bytes = heldBytes_;
    bool anyHeld = false;
    for (const auto& [n, frame] : framesInFlight_) {
        if (frame.heldSince < 0) {
            continue;
        }
        if (bytes > maxHeldBytes || offset() - frame.heldSince >= holdLimit) {
            overdue.push_back(n);
            bytes -= frame.picture->image.rgba.size();
        } else {
            anyHeld = true;
        }
    }
    for (const std::int64_t n : overdue) {
        writeFrame(n, true);
    }
    if (!anyHeld || holdCheckScheduled_) {
        return;
    }
    // Lines are judged as input comes; without input, their fate is looked at now and then.
    holdCheckScheduled_ = true;
    std::weak_ptr<Recorder*> weak = self_;
    const std::uint64_t generation = generation_;
    platform_.queue.postAfter(0.1, [weak, generation] {
        auto self = weak.lock();
        if (self && (*self)->generation_ == generation) {
            (*self)->holdCheckScheduled_ = false;
            (*self)->checkHeldFrames();
        }
    });
}

void Recorder::writeFrame(std::int64_t n, bool undecidedBlack) {
    auto it = framesInFlight_.find(n);
    if (it == framesInFlight_.end() || !it->second.picture) {
        return;
    }
    FrameInFlight& frame = it->second;
    if (frame.heldSince >= 0) {
        heldBytes_ -= frame.picture->image.rgba.size();
        frame.heldSince = -1;
    }
    if (undecidedBlack) {
        for (const auto& line : frame.waitingOn) {
            frame.blackTerminals.insert(line->terminal);
        }
    }
    frame.waitingOn.clear();
    // The windows of each black terminal where they lay when the picture was taken, and any
    // window whose process is not known, which may be one. A terminal whose process, or one of
    // whose windows' places, is not known cannot be found in it.
    std::vector<Rect> windows;
    bool unknown = frame.blackTerminals.count(0) > 0;
    for (const platform::ShareableWindow& w : frame.picture->windows) {
        if (frame.blackTerminals.empty() ||
            (w.owningProcessID && !frame.blackTerminals.count(*w.owningProcessID))) {
            continue;
        }
        if (!w.frame) {
            unknown = true;
            break;
        }
        windows.push_back(*w.frame);
    }
    if (unknown) {
        captureFinished(n, std::nullopt);
        return;
    }
    FrameCapturer::Picture picture = std::move(*frame.picture);
    frame.picture.reset();
    std::weak_ptr<Recorder*> weak = self_;
    const std::uint64_t generation = generation_;
    captureTickets_[n] =
        capturer_.writePicture(std::move(picture), secureRegionsInPixels(windows, frame.display),
                               store_.frameURL(id_, frame.frame.relativePath),
                               [weak, generation, n](std::optional<FrameCapturer::Saved> saved) {
                                   auto self = weak.lock();
                                   if (!self || (*self)->generation_ != generation) {
                                       return;
                                   }
                                   Recorder& r = **self;
                                   std::optional<FrameRef> written;
                                   auto inFlight = r.framesInFlight_.find(n);
                                   if (saved && inFlight != r.framesInFlight_.end()) {
                                       written = std::move(inFlight->second.frame);
                                       written->pixelSize = saved->pixelSize;
                                       written->redactedRegions = std::move(saved->redacted);
                                   }
                                   r.captureFinished(n, std::move(written));
                               });
}

void Recorder::captureFinished(std::int64_t reservation, std::optional<FrameRef> frame) {
    if (!forgetFrame(reservation)) {
        return; // given up on after the wait limit
    }
    if (frame) {
        framesByReservation_[reservation] = std::move(*frame);
    }
    if (stopping_ && stopping_->waitingFor == reservation) {
        awaitCaptures(stopping_->waitingIndex + 1);
    }
}

void Recorder::stop(StopCompletion completion) {
    if (!isRecording_) {
        platform_.queue.post([completion = std::move(completion), last = lastRecording_] {
            if (completion) {
                completion(last);
            }
        });
        return;
    }
    // The input typed up to the stop is handled first: a picture placed from now on takes every
    // line it may show as known. Where that cannot be made sure of, some of it may still be on
    // its way, and no picture not yet placed is kept.
    inputUnsure_ = !monitor_.readWaitingInput();
    // One at a time: the keys after the one handled still count as input that may overtake its
    // reading.
    while (std::optional<InputMonitor::Signal> signal = monitor_.takeNext()) {
        handle(*signal);
    }
    isRecording_ = false;
    monitor_.stop();
    monitor_.onSignal = nullptr;
    monitor_.onEnded = nullptr;
    flushKeyRun();
    flushScroll();
    // Every line is judged now, so the pictures waiting for them can be written; a line still
    // undecided keeps nothing.
    settleTerminalLines(true);
    lines_.stopWatching();
    // A button still held down is not recorded.
    stopping_ = Stopping{std::move(completion), 0, std::nullopt};
    awaitCaptures(0);
}

void Recorder::inputLost() {
    interrupt();
}

void Recorder::interrupt() {
    if (stopping_) {
        // A stop waiting for its screenshots ends now, through its own completion.
        for (const std::int64_t n : captureTasks_) {
            giveUpFrame(n);
        }
        finishStop();
        return;
    }
    if (!isRecording_) {
        return;
    }
    // The display server is gone, and the process may follow it soon: the recording is
    // finished and saved now, without waiting. Screenshots still out count as failed; they
    // cannot succeed without the server.
    isRecording_ = false;
    monitor_.stop();
    monitor_.onSignal = nullptr;
    monitor_.onEnded = nullptr;
    flushKeyRun();
    flushScroll();
    for (const std::int64_t n : captureTasks_) {
        giveUpFrame(n);
    }
    stopping_ = Stopping{[this](std::optional<Recording> recording) {
                             if (recording && onInterrupted) {
                                 auto callback = onInterrupted;
                                 callback(*recording);
                             }
                         },
                         0, std::nullopt};
    finishStop();
}

void Recorder::awaitCaptures(std::size_t from) {
    std::size_t index = from;
    while (index < captureTasks_.size() && !framesInFlight_.count(captureTasks_[index])) {
        ++index;
    }
    if (index == captureTasks_.size()) {
        stopping_->waitingFor.reset();
        // Finish in a work item of its own, so stop() never completes inside its caller.
        std::weak_ptr<Recorder*> weak = self_;
        const std::uint64_t generation = generation_;
        platform_.queue.post([weak, generation] {
            auto self = weak.lock();
            if (self && (*self)->generation_ == generation && (*self)->stopping_) {
                (*self)->finishStop();
            }
        });
        return;
    }
    const std::int64_t n = captureTasks_[index];
    stopping_->waitingIndex = index;
    stopping_->waitingFor = n;
    std::weak_ptr<Recorder*> weak = self_;
    const std::uint64_t generation = generation_;
    platform_.queue.postAfter(captureWaitLimit, [weak, generation, n] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        Recorder& r = **self;
        if (r.generation_ != generation || !r.stopping_ || r.stopping_->waitingFor != n) {
            return;
        }
        // A screenshot that has not come back by now counts as failed, and so does every one
        // still out after it: the capturer takes them one at a time, so they are all held up
        // behind it, and waiting for each in turn would keep the stop going for ten seconds
        // per frame.
        for (std::size_t i = r.stopping_->waitingIndex; i < r.captureTasks_.size(); ++i) {
            // A failed frame leaves no file, even one its capture writes later.
            r.giveUpFrame(r.captureTasks_[i]);
        }
        r.awaitCaptures(r.captureTasks_.size());
    });
}

void Recorder::finishStop() {
    Stopping stopping = std::move(*stopping_);
    stopping_.reset();
    settleTerminalLines(true);
    lines_.stopWatching();

    std::vector<FrameRef> frames;
    std::map<std::int64_t, std::int64_t> positions;
    for (auto& [reservation, frame] : framesByReservation_) {
        positions[reservation] = static_cast<std::int64_t>(frames.size());
        frames.push_back(frame);
    }
    for (ActionEvent& event : events_) {
        if (event.frameIndex) {
            auto it = positions.find(*event.frameIndex);
            event.frameIndex =
                it == positions.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
        }
    }
    Recording recording{.id = id_,
                        .startedAt = startDate_,
                        .endedAt = platform_.clock.now(),
                        .displays = displays_,
                        .events = events_,
                        .frames = std::move(frames),
                        .appContexts = appContexts_};
    lastSaveError_.reset();
    try {
        store_.save(recording);
    } catch (const std::exception& e) {
        // The recording is still handed on; the caller decides what an unsaved one means.
        lastSaveError_ = std::string(e.what());
    }
    lastRecording_ = recording;
    if (stopping.completion) {
        stopping.completion(std::move(recording));
    }
}

} // namespace kestro
