#pragma once
// Holds back the preparation of big answers on the web view's delivery queue until let go, to
// show that answers given after a big one wait for it. Lets go when it goes.
#include "bridge/PageAnswers.h"
#include "platform/desktop/PageMessage.h"
#include "platform/formats/JsonSize.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class BigAnswerGate {
 public:
  BigAnswerGate() = default;
  ~BigAnswerGate() { letGo(); }
  BigAnswerGate(const BigAnswerGate&) = delete;
  BigAnswerGate& operator=(const BigAnswerGate&) = delete;

  // To run on every answer, through PageReply::preparedBy.
  PageReply::Preparation preparation() const {
    return [state = state_](std::optional<nlohmann::json>& result) {
      if (!result || JsonSize::atMost(*result, PageAnswers::smallAnswerValues)) return;
      std::unique_lock lock(state->mutex);
      ++state->held;
      // Bounded, so a failed test cannot leave the queue stuck.
      state->opened.wait_for(lock, std::chrono::seconds(60), [&] { return state->open; });
    };
  }
  int held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
  }
  void letGo() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->opened.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int held = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
