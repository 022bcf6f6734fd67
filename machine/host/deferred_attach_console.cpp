/*
 * Stands in for the sysop's console and passes calls on to inner_, which open() makes once.
 * Starting key input, waiting, and status reports other than Ended call open(); the remaining
 * calls do nothing or report nothing while inner_ is null. finish() closes that door for good: a
 * console not made by then is never made.
 */
#include "machine/host/deferred_attach_console.h"

#include <stdexcept>
#include <utility>

#include "machine/host/cp437.h"

namespace machine::host {

DeferredAttachConsole::DeferredAttachConsole(DeferredAttachOptions options)
    : options_(std::move(options)), relay_(*this) {}

// Both callbacks must return a console, because inner_ is used untested at the end. Only
// std::runtime_error leads to the fall-back; other exceptions pass through to the caller.
void DeferredAttachConsole::open() {
  if (inner_ || finished_) return;
  try {
    auto console = options_.open();
    // Taken before the move, while the pointer still has its full type. inner_ owns the object,
    // and after a fall-back attached_ stays null.
    attached_ = console.get();
    inner_ = std::move(console);
  } catch (const std::runtime_error& e) {
    inner_ = options_.fall_back(e.what());
  }
  // The clock may have been set before there was a console to give it to.
  inner_->set_clock(clock_);
}

// Until the console is made nobody can be attached: nothing is shown, no key comes.

void DeferredAttachConsole::present(const VideoView& view) {
  if (inner_) inner_->present(view);
}

std::optional<KeyEvent> DeferredAttachConsole::read_key() {
  return inner_ ? inner_->read_key() : std::nullopt;
}

void DeferredAttachConsole::take_input() {
  if (inner_) inner_->take_input();
}

void DeferredAttachConsole::start_key_input() {
  open();
  // Still null when finish() came first, since open() then makes nothing.
  if (inner_) inner_->start_key_input();
}

bool DeferredAttachConsole::input_queued() const {
  return inner_ && inner_->input_queued();
}

std::optional<KeyEvent> DeferredAttachConsole::take_ahead(
    const std::function<bool(const KeyEvent&)>& wanted) {
  return inner_ ? inner_->take_ahead(wanted) : std::nullopt;
}

void DeferredAttachConsole::bell() {
  if (inner_) inner_->bell();
}

void DeferredAttachConsole::suspend() {
  if (inner_) inner_->suspend();
}

void DeferredAttachConsole::resume() {
  if (inner_) inner_->resume();
}

std::optional<ChildTerminal> DeferredAttachConsole::child_terminal() const {
  return inner_ ? inner_->child_terminal() : std::nullopt;
}

void DeferredAttachConsole::finish(const VideoView& last) {
  if (finished_) return;
  // Set before anything else, so that no later call can open a console.
  finished_ = true;
  if (inner_) {
    inner_->finish(last);
  } else if (options_.last_screen) {
    options_.last_screen(cp437::screen_text(last));
  }
}

void DeferredAttachConsole::door_status_changed(const DoorStatus& status, DoorEvent event) {
  // A run that ends before it needed the console has no one to tell.
  if (event != DoorEvent::Ended) open();
  if (inner_) inner_->door_status_changed(status, event);
}

void DeferredAttachConsole::before_wait() {
  open();
  if (inner_) inner_->before_wait();
}

void DeferredAttachConsole::after_wait(bool woken) {
  if (inner_) inner_->after_wait(woken);
}

int DeferredAttachConsole::wake_fd() const {
  return inner_ ? inner_->wake_fd() : -1;
}

std::optional<Micros> DeferredAttachConsole::next_event() const {
  return inner_ ? inner_->next_event() : std::nullopt;
}

void DeferredAttachConsole::set_clock(const Clock* clock) {
  clock_ = clock;
  if (inner_) inner_->set_clock(clock);
}

// Tones that come before the console is served, or after a fall-back, are dropped.
void DeferredAttachConsole::Relay::set_tone(Micros at, uint32_t freq_hz) {
  if (console_.attached_ != nullptr) console_.attached_->tone_relay().set_tone(at, freq_hz);
}

}  // namespace machine::host
