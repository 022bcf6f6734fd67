#pragma once
// The chain of exit steps that runs on every way out of a program.
//
// A module keeps the head it finds, installs its own step as the new head, and its step puts
// the kept head back before doing its work; running the chain calls the head until none is
// left, so the steps run last-installed first.

#include <functional>
#include <utility>

namespace machine {

class ExitChain {
 public:
  using Step = std::function<void()>;

  [[nodiscard]] const Step& head() const { return head_; }
  void set_head(Step step) { head_ = std::move(step); }

  // Installs step at the head; the previous head is put back before step runs.
  void push(Step step) {
    Step previous = std::move(head_);
    head_ = [this, previous = std::move(previous), step = std::move(step)]() mutable {
      head_ = std::move(previous);
      step();
    };
  }

  // Runs the head until the chain is empty. on_halt is told about halts inside a step.
  void run(const std::function<void(Step&)>& call_step) {
    while (head_) {
      Step step = std::move(head_);
      head_ = nullptr;
      call_step(step);
    }
  }

 private:
  Step head_;
};

}  // namespace machine
