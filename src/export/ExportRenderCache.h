#pragma once
// Finished export renders for the life of the process, keyed by the SHA-256 of everything that
// changes the output, so that asking again hands over the file already made and two requests for
// the same export never render it twice at once. Also remembers which files went to a drag or
// the clipboard: only a file never handed out may be discarded. Nothing is written to disk.
// Thread-safe; the lock is never held while a render runs or while waiting for one.
#include "export/CompositionExportJob.h"
#include "export/SelectionExportJob.h"

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

class ExportRenderCache {
 public:
  struct Entry {
    std::string url;
    int64_t size = 0;
    double modified = 0;
    int64_t clipped = 0;  // samples the render cut at full scale, told again when it is served
  };

  struct State {
    enum class Kind { none, rendering, ready };
    Kind kind = Kind::none;
    std::string url;      // for ready
    int64_t clipped = 0;  // for ready
  };

  // Live state outside the job that enters its key, read by the caller.
  struct KeyContext {
    std::string paramCurvesJson;   // the live chain's parameter curves (JSON, keys sorted)
    bool seamChainActive = false;  // a stored slot of the loop-seam chain is not bypassed
    bool normalizeExports = false;
  };

  // A wait for another thread's render asked on the main thread, which must never block.
  struct MainThreadWait : std::runtime_error {
    MainThreadWait() : std::runtime_error("An export of this sound is still rendering") {}
  };

  // 64 lowercase hex digits, or none when the job cannot be cached (a live unit, unreadable
  // source attributes, or a crossfaded or mirrored loop while the seam chain is active).
  static std::optional<std::string> key(const SelectionExportJob& job, const KeyContext& context);
  // The same for a composition job (the seam chain plays no part).
  static std::optional<std::string> key(const CompositionExportJob& job, const KeyContext& context);

  State state(const std::string& key);

  using RenderFunction = std::function<std::string()>;
  // Single flight per key: a valid finished entry is returned at once (its clipped samples noted
  // in the caller's export progress as the render noted them); a render of the key under
  // way is waited for (refused with MainThreadWait on the main thread), then looked up again; else
  // the function runs and a file with readable attributes is remembered. Without a key the
  // function simply runs. The function's failure passes on; waiters then render themselves.
  std::string render(const std::optional<std::string>& key, const RenderFunction& renderFunction);

  // For main-thread callers, which must never wait: the render (or the wait for another one) runs
  // on a global queue and the completion gets the file, or the failure, on the main queue.
  using Completion = std::function<void(const std::string& url, std::exception_ptr failure)>;
  void renderAsync(const std::optional<std::string>& key, RenderFunction renderFunction, Completion completion);

  // Forgets and deletes a render that was never handed out: its whole "x-" folder when this
  // process made that folder inside the temporary render folders, else the file alone.
  void discardIfUnused(const std::string& file);
  void markHandedOut(const std::string& file);
  bool isHandedOut(const std::string& file);

  // More finished entries than this empty the table before the next is stored.
  static constexpr size_t maxEntries = 64;

 private:
  bool isValid(const Entry& entry) const;

  std::mutex mutex_;
  std::map<std::string, Entry> done_;
  std::map<std::string, std::shared_future<void>> inFlight_;
  std::set<std::string> handedOut_;
};
