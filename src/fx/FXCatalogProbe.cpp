/*
 * Runs the plug-in listing in a child process and turns every way it can end into one Result. The
 * caller's thread polls the child until it exits or the time limit passes, then either stops it or
 * decodes what it printed. A failed start, a non-zero status and undecodable output each become
 * Failed with a message, while a passed limit becomes TimedOut.
 */
#include "fx/FXCatalogProbe.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/processes/ChildProcess.h"
#include "platform/queues/Log.h"

namespace FXCatalogProbe {

Result scan() { return scan(Options{}); }

Result scan(const Options& options) {
  auto executable = options.executable ? options.executable : ChildProcess::executablePath();
  if (!executable) return Failed{"no executable path"};
  ChildProcess child;
  std::string error;
  if (!child.start(*executable, options.arguments, &error)) return Failed{"could not run scan: " + error};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.limitSeconds);
  while (child.isRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Asked again because the loop ends either way: a child that finished right at the deadline
  // still gives its result.
  if (child.isRunning()) {
    child.terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (child.isRunning()) child.kill();
    child.collectOutput();
    Log::write("TAMBRELIX: FXCatalogProbe - scan timed out after " +
               std::to_string(int(std::lround(options.limitSeconds))) + " s");
    return TimedOut{};
  }
  std::string output = child.collectOutput();
  // A child ended by a signal has no exit status, so the signal number stands in, and -1 when
  // neither is known.
  int status = child.exitStatus() ? *child.exitStatus() : child.signal().value_or(-1);
  if (status != 0) {
    Log::write("TAMBRELIX: FXCatalogProbe - scan process exited " + std::to_string(status));
    return Failed{"scan process exited " + std::to_string(status)};
  }
  auto list = FXPluginCatalog::decodeList(output);
  if (!list) return Failed{"scan process returned unreadable data"};
  return *list;
}

}  // namespace FXCatalogProbe
