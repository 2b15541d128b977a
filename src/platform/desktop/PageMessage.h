#pragma once
// A call from the page as the web view delivers it, and its answer. The web view fills in the
// frame the call came from; the answer goes back exactly once, on the main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// What the receiver made of a call's body off the main thread, for the call's handler (the web
// view prepares the bodies of the calls it is told to).
struct PreparedCall {
  virtual ~PreparedCall() = default;
};

struct PageMessage {
  std::string name;
  nlohmann::json body;  // whatever the page sent; null when it sent nothing
  bool isMainFrame = false;
  std::optional<std::string> frameURL;           // the URL of the frame's document
  std::shared_ptr<const PreparedCall> prepared;  // none unless the body was prepared
};

// The reply of one message. Copies share one answer: the first answer is delivered, later ones
// are dropped. A reply dropped without an answer (its handler or the bridge went away) answers
// the error "No answer", so the page's promise never waits for ever.
class PageReply {
 public:
  // result: none for an absent result; error: none on success. The answer is handed over, so a
  // big one is moved along rather than copied.
  using Sink = std::function<void(std::optional<nlohmann::json> result, std::optional<std::string> error)>;
  // Puts an answer in the form the page takes; its work grows with the answer.
  using Preparation = std::function<void(std::optional<nlohmann::json>& result)>;
  // A sink that prepares each answer itself, in the order of its own delivery and off the main
  // thread (none: nothing to prepare).
  using PreparingSink =
      std::function<void(std::optional<nlohmann::json> result, std::optional<std::string> error, Preparation prepare)>;

  PageReply() = default;
  // The answer is prepared at once, on the thread that gives it.
  explicit PageReply(Sink sink)
      : PageReply(preparing([sink = std::move(sink)](std::optional<nlohmann::json> result,
                                                     std::optional<std::string> error, const Preparation& prepare) {
          if (prepare) prepare(result);
          sink(std::move(result), std::move(error));
        })) {}
  static PageReply preparing(PreparingSink sink) {
    PageReply reply;
    reply.state_ = std::make_shared<State>(std::move(sink));
    return reply;
  }

  // A reply whose answers reach this one with prepare to run on them (after any preparation the
  // new reply's answer brings). Sharing the answer and its order with this reply, it lets the
  // delivery prepare a big answer without letting a later one overtake it.
  PageReply preparedBy(Preparation prepare) const {
    return preparing([self = *this, prepare = std::move(prepare)](std::optional<nlohmann::json> result,
                                                                  std::optional<std::string> error, Preparation first) {
      Preparation both = prepare;
      if (first)
        both = [first = std::move(first), prepare](std::optional<nlohmann::json>& answer) {
          first(answer);
          if (prepare) prepare(answer);
        };
      self.answer(std::move(result), std::move(error), std::move(both));
    });
  }

  void value(nlohmann::json result) const { answer(std::move(result), std::nullopt); }
  void null() const { answer(nlohmann::json(nullptr), std::nullopt); }
  void error(const std::string& text) const { answer(std::nullopt, text); }
  // Null result with an error text (most handler failures).
  void nullWithError(const std::string& text) const { answer(nlohmann::json(nullptr), text); }
  bool answered() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->sink;
  }

  // Any thread; the sink takes the answer to the main thread.
  void answer(std::optional<nlohmann::json> result, std::optional<std::string> error,
              Preparation prepare = nullptr) const {
    if (!state_) return;
    PreparingSink sink;
    {
      std::lock_guard lock(state_->mutex);
      sink = std::move(state_->sink);
      state_->sink = nullptr;
    }
    if (sink) sink(std::move(result), std::move(error), std::move(prepare));
  }

 private:
  struct State {
    explicit State(PreparingSink s) : sink(std::move(s)) {}
    ~State() {
      if (sink) sink(std::nullopt, std::string("No answer"), nullptr);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    std::mutex mutex;
    PreparingSink sink;
  };
  std::shared_ptr<State> state_;
};
