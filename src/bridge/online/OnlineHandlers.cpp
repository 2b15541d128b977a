/*
 * Answers the page's messages about online sounds by finding the source from an id or a sound's
 * path and passing the work to it. Requests without a usable source end early, mostly with a plain
 * null. Opening a page and importing answer before their outcome is known; an import's result
 * comes later through the bridge's import completion. A web page opens only after its address has
 * passed httpsHost and the comparison with the one allowed host.
 */
#include "bridge/online/OnlineHandlers.h"

#include "bridge/NativeBridge.h"
#include "bridge/online/OnlineSources.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"

#include <algorithm>
#include <cctype>

namespace OnlineHandlers {

namespace {

using json = nlohmann::json;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::shared_ptr<OnlineSource> namedSource(const PageArguments& arguments) {
  auto id = arguments.text(0);
  return id ? OnlineSources::source(*id) : nullptr;
}

// Null covers every case where nothing was written and nothing failed: no source, no credits, no
// save dialog or no path chosen from it.
void exportCredits(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto source = namedSource(arguments);
  if (!source) return reply.null();
  std::string text = source->creditsText("Sounds from Wikimedia Commons");
  if (text.empty()) return reply.null();
  auto& services = bridge.services();
  if (!services.chooseSaveFile) return reply.null();
  auto path = services.chooseSaveFile("Save", source->displayName() + " credits.txt", "text/plain");
  if (!path) return reply.null();
  // A failed write is reported, never answered as a saved file.
  if (auto failure = FileIO::writeAtomically(*path, text))
    return reply.nullWithError("Couldn't save " + Paths::lastComponent(*path) + ": " + *failure);
  reply.value(*path);
}

// The answer goes out first and says nothing about success, so every later return is silent to the
// page.
void openOnlinePage(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  reply.null();
  auto path = arguments.text(0);
  auto source = path ? OnlineSources::sourceForPath(*path) : nullptr;
  if (!source) return;
  auto row = source->cachedRow(*path);
  // value() throws on JSON that is not an object, so this check has to come before the "fsURL"
  // lookup.
  if (!row || !row->is_object()) return;
  auto url = PageArguments::textOf(row->value("fsURL", json()));
  if (!url) return;
  // An address without a usable host gives none, which never equals the allowed host, so it is
  // refused here too.
  if (httpsHost(*url) != std::optional<std::string>(allowedPageHost)) return;
  if (bridge.services().openURL) bridge.services().openURL(*url);
}

void onlineImport(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.text(0);
  auto source = path ? OnlineSources::sourceForPath(*path) : nullptr;
  if (!source) return reply.nullWithError("Not an online sound");
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  source->importOriginal(*path, [weak, onlinePath = *path](const std::optional<std::string>& file,
                                                           const std::optional<std::string>& error) {
    auto self = weak.lock();
    if (self) self->onlineImportFinished(onlinePath, file, error);
  });
  // Null means only that the import was handed to the source.
  reply.null();
}

void onlinePrefetch(NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
  if (auto paths = arguments.texts(0)) {
    // The limit counts paths, not prefetches: of six paths the first four are looked at, and if
    // one of those has no source, at most three are fetched.
    size_t count = std::min(paths->size(), prefetchLimit);
    for (size_t i = 0; i < count; ++i)
      if (auto source = OnlineSources::sourceForPath((*paths)[i])) source->prefetchPreview((*paths)[i]);
  }
  reply.null();
}

void onlineSources(NativeBridge&, const PageArguments&, const PageReply& reply) { reply.value(json::array()); }

// Signing in is not needed by the one source; the source is only looked up.
void signInOrOut(NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
  (void)namedSource(arguments);
  reply.null();
}

}  // namespace

std::optional<std::string> httpsHost(const std::string& url) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  // Without a "/", "?" or "#" the search gives npos; the count is then still huge after the
  // subtraction, and substr stops at the end of the text.
  std::string authority = url.substr(scheme.size(), url.find_first_of("/?#", scheme.size()) - scheme.size());
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (auto colon = authority.find(':'); colon != std::string::npos) authority.erase(colon);
  if (authority.empty()) return std::nullopt;
  return lowercase(authority);
}

void install(NativeBridge& bridge) {
  bridge.addHandler("onlineSources", onlineSources);
  bridge.addHandler("onlineSignIn", signInOrOut);
  bridge.addHandler("onlineSignOut", signInOrOut);
  bridge.addHandler("onlineExportCredits", exportCredits);
  bridge.addHandler("openOnlinePage", openOnlinePage);
  bridge.addHandler("onlineImport", onlineImport);
  bridge.addHandler("onlinePrefetch", onlinePrefetch);
}

}  // namespace OnlineHandlers
