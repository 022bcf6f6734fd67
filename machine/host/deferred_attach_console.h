#pragma once
// The sysop's console of a door with no terminal, served only once the run needs it: at the
// program's first wait, its first look at the keyboard or its first status report, whichever
// comes first. A run that only prints its usage text or a refusal never makes the sysop
// folder's socket; a door's node is in natterby-sysop's overview before it waits for a key.
//
// When the console cannot be served then, the door goes on without one (the fall-back).

#include <functional>
#include <memory>
#include <string>

#include "machine/console_backend.h"
#include "machine/host/attach_console.h"
#include "machine/speaker_sink.h"

namespace machine::host {

struct DeferredAttachOptions {
  // Prepares the sysop folder and listens; throws std::runtime_error with a message.
  std::function<std::unique_ptr<AttachConsole>()> open;
  // The console that serves instead when that fails, given its message.
  std::function<std::unique_ptr<ConsoleBackend>(const std::string& why)> fall_back;
  // Where the last screen's text goes when the program ends before the console was needed.
  std::function<void(const std::string&)> last_screen;
};

class DeferredAttachConsole final : public ConsoleBackend {
 public:
  explicit DeferredAttachConsole(DeferredAttachOptions options);

  // Where the speaker's tones go so that clients hear them too, once there are any.
  SpeakerSink& tone_relay() { return relay_; }
  // Whether the console has been made (served, or fallen back).
  [[nodiscard]] bool opened() const { return inner_ != nullptr; }

  void present(const VideoView& view) override;
  [[nodiscard]] std::optional<KeyEvent> read_key() override;
  void take_input() override;
  void start_key_input() override;
  [[nodiscard]] bool input_queued() const override;
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override;
  void bell() override;
  void suspend() override;
  void resume() override;
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override;
  void finish(const VideoView& last) override;
  void door_status_changed(const DoorStatus& status, DoorEvent event) override;

  void before_wait() override;
  void after_wait(bool woken) override;
  [[nodiscard]] int wake_fd() const override;
  [[nodiscard]] std::optional<Micros> next_event() const override;
  void set_clock(const Clock* clock) override;

 private:
  class Relay final : public SpeakerSink {
   public:
    explicit Relay(const DeferredAttachConsole& console) : console_(console) {}
    void set_tone(Micros at, uint32_t freq_hz) override;

   private:
    const DeferredAttachConsole& console_;
  };

  void open();

  DeferredAttachOptions options_;
  std::unique_ptr<ConsoleBackend> inner_;
  AttachConsole* attached_ = nullptr;  // inner_, when it is the served console
  const Clock* clock_ = nullptr;
  bool finished_ = false;
  Relay relay_;
};

}  // namespace machine::host
