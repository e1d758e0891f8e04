/*
 * Places, sizes, shows and hides one page's browser window through DevTools commands. Hiding moves
 * the window far off screen, and minimises it where the desktop does not allow that; the bounds it
 * had are kept for the next showing. Most operations hold the mutex from looking up the window to
 * the last command, so that two of them cannot mix their reads and writes. The shown flag is
 * shared with the page's session and changes only once the window has followed.
 */
#include "shell/window_placement.h"

#include <algorithm>

namespace lumora::shell {
namespace {

using json::Value;

// A missing member or one that is not a number gives `fallback`; a fraction is cut toward zero.
int int_member(const Value& object, std::string_view key, int fallback) {
  if (const auto* member = object.find(key); member && member->number_if())
    return static_cast<int>(*member->number_if());
  return fallback;
}

// One axis is enough, and half the distance counts, so a window the desktop set down somewhat
// short of kOffScreen is still recognised as hidden.
bool off_screen(const WindowBounds& bounds) { return bounds.left <= kOffScreen / 2 || bounds.top <= kOffScreen / 2; }

// The "bounds" member of a browser answer.
Result<WindowBounds> bounds_in(const Value& answer, std::string_view command) {
  const auto* found = answer.find("bounds");
  if (found == nullptr || !found->is_object()) return fail(std::string(command) + " gave no bounds");
  // Absent numbers become 0 and an absent state keeps the default of WindowBounds. A size of 0 is
  // later left out of the command by bounds_params(), so it cannot shrink the window.
  WindowBounds bounds;
  bounds.left = int_member(*found, "left", 0);
  bounds.top = int_member(*found, "top", 0);
  bounds.width = int_member(*found, "width", 0);
  bounds.height = int_member(*found, "height", 0);
  if (const auto* state = found->find("windowState"); state && state->is_string()) bounds.state = state->as_string();
  return bounds;
}

// The screen is asked of the page itself: the browser offers no command
// for it, and a headless browser has a screen of its own size.
cdp::Command screen_question(const std::string& session_id) {
  // availLeft and availTop are not offered by every browser, hence the 0 in their place.
  // returnByValue brings the array back as plain JSON; without it the answer would hold only a
  // reference to an object in the page.
  return cdp::Command{
      "Runtime.evaluate",
      Value::object({{"expression", "[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight]"},
                     {"returnByValue", true}}),
      session_id};
}

// `size` centred on the screen the page answered with.
Result<WindowBounds> centred_on(const Value& answer, const WindowBounds& size) {
  const auto* result = answer.find("result");
  const auto* value = result ? result->find("value") : nullptr;
  if (value == nullptr || !value->is_array() || value->size() != 4) return fail("the screen size is unknown");
  int area[4];
  for (int i = 0; i < 4; ++i) {
    auto number = value->as_array()[static_cast<std::size_t>(i)].number_if();
    if (!number) return fail("the screen size is unknown");
    area[i] = static_cast<int>(*number);
  }
  WindowBounds centred = size;
  centred.state = "normal";
  // On a 1920 by 1080 area starting at 0, 0, a window of 800 by 600 goes to 560, 240. A window
  // larger than the area would get a negative offset; the 0 keeps its top left corner on the
  // screen instead.
  centred.left = area[0] + std::max(0, (area[2] - size.width) / 2);
  centred.top = area[1] + std::max(0, (area[3] - size.height) / 2);
  return centred;
}

}  // namespace

WindowPlacement::WindowPlacement(std::shared_ptr<cdp::Connection> connection, std::string target_id,
                                 std::string session_id, std::shared_ptr<std::atomic<bool>> shown,
                                 std::chrono::milliseconds call_timeout)
    : connection_(std::move(connection)),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)),
      shown_(std::move(shown)),
      call_timeout_(call_timeout) {}

WindowPlacement::~WindowPlacement() {
  if (resized_) connection_->unsubscribe(*resized_);
}

Result<std::int64_t> WindowPlacement::window_id() {
  // This and the helpers down to centred() take no lock; the public operations call them with the
  // mutex held.
  auto answer = LUMORA_TRY(connection_->call("Browser.getWindowForTarget",
                                             Value::object({{"targetId", target_id_}}), {}, call_timeout_));
  const auto* id = answer.find("windowId");
  if (id == nullptr || !id->int_if()) return fail("Browser.getWindowForTarget gave no window");
  return *id->int_if();
}

Result<WindowBounds> WindowPlacement::bounds(std::int64_t window) {
  auto answer = LUMORA_TRY(
      connection_->call("Browser.getWindowBounds", Value::object({{"windowId", window}}), {}, call_timeout_));
  return bounds_in(answer, "Browser.getWindowBounds");
}

Status WindowPlacement::set_state(std::int64_t window, const std::string& state) {
  LUMORA_TRY(connection_->call("Browser.setWindowBounds",
                               Value::object({{"windowId", window}, {"bounds", Value::object({{"windowState", state}})}}),
                               {}, call_timeout_));
  return {};
}

// Places the window at `bounds` in the normal state (the other states
// cannot take a position), then gives it the state `bounds` names.
namespace {

// Browser.setWindowBounds's parameters: the normal state at `bounds`' size,
// and at its place when `place` is set.
Value bounds_params(std::int64_t window, const WindowBounds& bounds, bool place) {
  Value geometry = Value::object({{"windowState", "normal"}});
  if (place) {
    geometry["left"] = bounds.left;
    geometry["top"] = bounds.top;
  }
  // Without a usable width and height both are left out, and the browser keeps the size the window
  // has.
  if (bounds.width > 0 && bounds.height > 0) {
    geometry["width"] = bounds.width;
    geometry["height"] = bounds.height;
  }
  return Value::object({{"windowId", window}, {"bounds", std::move(geometry)}});
}

}  // namespace

Status WindowPlacement::set_bounds(std::int64_t window, const WindowBounds& bounds, bool place) {
  LUMORA_TRY(connection_->call("Browser.setWindowBounds", bounds_params(window, bounds, place), {}, call_timeout_));
  // A "minimized" state is not applied again: such bounds leave the window in the normal state.
  if (bounds.state == "maximized" || bounds.state == "fullscreen") LUMORA_TRY(set_state(window, bounds.state));
  return {};
}

Result<WindowBounds> WindowPlacement::centred(const WindowBounds& size) {
  auto question = screen_question(session_id_);
  auto answer = LUMORA_TRY(connection_->call(question.method, std::move(question.params), session_id_, call_timeout_));
  return centred_on(answer, size);
}

Status WindowPlacement::show() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  WindowBounds target = current;
  // Bounds kept by hide() come first, with their maximised or full-screen state. A window off
  // screen without any was hidden from its start by settle(), so it has no earlier place and is
  // centred. One that is merely minimised comes back where it was.
  if (saved_) target = *saved_;
  else if (off_screen(current)) target = LUMORA_TRY(centred(current));
  else if (current.state == "minimized") target.state = "normal";
  LUMORA_TRY(set_bounds(window, target, true));
  // Forgotten only after the window has moved, so a failed attempt can be repeated with the same
  // place.
  saved_.reset();
  shown_->store(true);
  return {};
}

Status WindowPlacement::hide() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  // A second hide() finds the window off screen and must not replace the kept place with that one.
  if (current.state != "minimized" && !off_screen(current)) saved_ = current;
  WindowBounds away{kOffScreen, kOffScreen, current.width, current.height, "normal"};
  // When both ways fail, the error of the move is the one reported. After a move that succeeded
  // the bounds are read again, since the desktop may have changed them: at -700, -500 a window of
  // 800 by 600 still reaches 100, 100 and so is minimised too. If that reading fails, the move
  // counts as done.
  if (auto moved = set_bounds(window, away, true); !moved) {
    // A window manager that keeps windows on screen still lets us minimise.
    if (auto minimised = set_state(window, "minimized"); !minimised) return fail(moved.error());
  } else if (auto placed = bounds(window); placed && placed->left + placed->width > 0 &&
                                           placed->top + placed->height > 0) {
    // The window manager pulled the window back so that a corner of it
    // still shows: then it is minimised as well.
    LUMORA_TRY(set_state(window, "minimized"));
  }
  shown_->store(false);
  return {};
}

Status WindowPlacement::minimise() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  // Returning here also protects before_minimised_, which a repeated call would otherwise
  // overwrite with "minimized".
  if (current.state == "minimized") return {};
  LUMORA_TRY(set_state(window, "minimized"));
  before_minimised_ = current.state;
  return {};
}

Status WindowPlacement::maximise() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  // A hidden window is first brought back to a place on the screen, so that leaving the maximised
  // state later does not send it off screen again. Maximising thus also shows the window.
  if (!shown_->load()) {
    auto current = LUMORA_TRY(bounds(window));
    WindowBounds back = saved_.value_or(current);
    if (!saved_ && off_screen(current)) back = LUMORA_TRY(centred(current));
    LUMORA_TRY(set_bounds(window, back, true));
    saved_.reset();
  }
  LUMORA_TRY(set_state(window, "maximized"));
  shown_->store(true);
  return {};
}

Status WindowPlacement::unminimise() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  if (current.state != "minimized") return {};
  // The browser takes a minimised window only to the normal state.
  LUMORA_TRY(set_state(window, "normal"));
  // A window that was maximised when minimise() took it goes from minimised to normal and then to
  // maximised.
  if (before_minimised_ == "maximized" || before_minimised_ == "fullscreen")
    LUMORA_TRY(set_state(window, before_minimised_));
  return {};
}

// Unlike unminimise(), this ends in the normal state whatever the window was before.
Status WindowPlacement::restore() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  if (current.state == "normal") return {};
  return set_state(window, "normal");
}

Result<WindowBounds> WindowPlacement::current() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  return bounds(window);
}

Status WindowPlacement::settle(int width, int height, bool centre_it) {
  std::lock_guard lock(mutex_);
  // A hidden window goes off screen whatever `centre_it` says, so its screen need not be asked
  // for.
  const bool ask_screen = shown_->load() && centre_it;
  // The window and the screen are asked together.
  std::vector<cdp::Command> questions;
  questions.push_back(cdp::Command{"Browser.getWindowForTarget", Value::object({{"targetId", target_id_}}), {}});
  if (ask_screen) questions.push_back(screen_question(session_id_));
  auto answers = connection_->call_all(std::move(questions), call_timeout_);
  // The answers stand in the order of the questions; the second exists only when ask_screen is
  // set.
  auto found = LUMORA_TRY(std::move(answers[0]));
  const auto* id = found.find("windowId");
  if (id == nullptr || !id->int_if()) return fail("Browser.getWindowForTarget gave no window");
  const std::int64_t window = *id->int_if();
  // The answer that names the window also carries its bounds, which saves asking for them
  // separately.
  auto current = LUMORA_TRY(bounds_in(found, "Browser.getWindowForTarget"));
  WindowBounds target{current.left, current.top, width, height, "normal"};
  if (!shown_->load()) {
    // Nothing is stored in saved_ here, which is how show() knows to centre the window at its
    // first showing.
    target.left = kOffScreen;
    target.top = kOffScreen;
  } else if (ask_screen) {
    target = LUMORA_TRY(centred_on(LUMORA_TRY(std::move(answers[1])), target));
  }
  // Sent without waiting for its answer: the browser takes the connection's
  // commands in the order sent, so the window has its place before a
  // navigation or placement sent after this, and the first navigation need
  // not wait for the answer's way back.
  connection_->post("Browser.setWindowBounds", bounds_params(window, target, true), {});
  // Success means that the placement was sent; a refusal by the browser does not show in this
  // result.
  return {};
}

// The placement must be owned by a shared_ptr, or the weak pointer taken here is empty and no
// check ever runs. Expected once per placement, as resized_ holds the one subscription that the
// destructor ends.
void WindowPlacement::keep_minimum_size(int width, int height, Scheduler schedule) {
  {
    std::lock_guard lock(mutex_);
    min_width_ = width;
    min_height_ = height;
  }
  std::weak_ptr<WindowPlacement> self = weak_from_this();
  resized_ = connection_->subscribe(
      "Page.frameResized", session_id_, [self, schedule = std::move(schedule)](const cdp::Event&) {
        auto placement = self.lock();
        // Dragging a window's edge brings a burst of events; while a check is waiting, further
        // ones are dropped.
        if (!placement || placement->size_check_pending_.exchange(true)) return;
        // The check waits for browser answers, which the event thread must not do, so `schedule`
        // has to run it elsewhere.
        schedule([self] {
          if (auto placement = self.lock()) {
            // Cleared before the check starts: a resize that arrives during it then schedules
            // another, where clearing afterwards could lose the last size.
            placement->size_check_pending_.store(false);
            (void)placement->enforce_minimum_size();
          }
        });
      });
}

Status WindowPlacement::enforce_minimum_size() {
  std::lock_guard lock(mutex_);
  // A minimum of 0 sets no limit in that direction; with neither set the browser is not asked at
  // all.
  if (min_width_ <= 0 && min_height_ <= 0) return {};
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  // A maximised, full-screen or minimised window has the size the desktop gives it.
  if (current.state != "normal") return {};
  if (current.width >= min_width_ && current.height >= min_height_) return {};
  WindowBounds target = current;
  // Each side grows on its own: with a minimum of 800 by 600, a window of 700 by 900 becomes 800
  // by 900.
  target.width = std::max(current.width, min_width_);
  target.height = std::max(current.height, min_height_);
  // Only the size is sent, so the window is not moved under the user's hand. The resize this
  // causes leads to one more check, which stops once the size suffices.
  return set_bounds(window, target, false);
}

Status WindowPlacement::centre() {
  std::lock_guard lock(mutex_);
  auto window = LUMORA_TRY(window_id());
  auto current = LUMORA_TRY(bounds(window));
  WindowBounds size = saved_.value_or(current);
  auto target = LUMORA_TRY(centred(size));
  // A hidden window stays where it is; the centred place is kept for show() to use.
  if (!shown_->load()) {
    saved_ = target;
    return {};
  }
  return set_bounds(window, target, true);
}

// Needs no lock, as it neither reads nor changes the kept bounds. The first command picks the
// page's target in the browser, the second goes to the page's own session.
Status WindowPlacement::focus() {
  LUMORA_TRY(connection_->call("Target.activateTarget", Value::object({{"targetId", target_id_}}), {}, call_timeout_));
  LUMORA_TRY(connection_->call("Page.bringToFront", {}, session_id_, call_timeout_));
  return {};
}

}  // namespace lumora::shell
