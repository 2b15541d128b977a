/*
 * Tests what becomes of files dropped on the application's web view, and whether an imported copy
 * equals the file that was dragged. Tables of inputs and expected answers come first, for the
 * navigation, routing and quit rules. Then a small test page is loaded into web views and receives
 * drags, and the two arrays it fills, one for events from the host and one for DOM drag events,
 * are read back by script. Last, a rendered sound file is imported twice and compared with its
 * source. Results go through check, whose shared failure count run resets at the start and turns
 * into the exit status.
 */
#include "probes/DropGuardTest.h"

#include "bridge/FileURL.h"
#include "bridge/NativeBridge.h"
#include "bridge/NavigationPolicy.h"
#include "bridge/files/FolderImport.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionRenderPipeline.h"
#include "library/EmbeddedDescription.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/queues/MainQueue.h"
#include "platform/web/AppResources.h"
#include "platform/web/DropRouting.h"
#include "platform/web/SyntheticDrag.h"
#include "platform/web/WebViewHost.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ProbeSupport.h"
#include "sessions/QuitRule.h"
#include "state/AudioFileOpener.h"
#include "state/BridgeEvents.h"

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace DropGuardTest {

int64_t failures = 0;

namespace {

using json = nlohmann::json;

std::string temporaryDirectory() {
  // An unset TMPDIR and one set to an empty string are treated alike: both give "/tmp".
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? Paths::standardized(tmp) : "/tmp";
}

std::string pid() { return std::to_string(::getpid()); }

// Runs the main queue for the given time instead of sleeping, so page loads, script answers and
// host events can arrive during the pause.
void pump(double seconds) { MainQueue::runFor(seconds); }

// Waits for the page and for script answers end as soon as they come; the limits are generous
// because a loaded machine can take tens of seconds to start a web content process.
constexpr double pageLoadLimit = 120.0;
constexpr double scriptLimit = 30.0;
// The checks that wait for something to happen after a gesture wait for it on top of the fixed
// pauses, up to this long; the checks that something stays away keep the fixed pauses.
constexpr double answerLimit = 30.0;

// Tests the condition (which may run page scripts) between short pumps, until it holds or the
// limit has passed.
bool waitFor(const std::function<bool()>& condition, double limit = answerLimit) {
  // The condition is tested before the clock, so it runs at least once even with a limit of zero,
  // and once more after the last pump. A condition that runs a page script can itself wait up to
  // scriptLimit, so the total may exceed the limit. The steady clock keeps changes of the system
  // time out of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(0.05);
  }
  return true;
}

// One test page with its own folder and a sound file to drag onto it. Sections get separate
// harnesses so that events logged by one cannot be counted by another.
struct Harness {
  std::string dir, page, wav;
  std::shared_ptr<WebViewHost> web;
};

// Makes the callback-based evaluate look like a blocking call by running the main queue until the
// answer comes. An empty result can mean that the script gave no value or that no answer came
// within scriptLimit, and callers treat the two alike.
std::optional<json> eval(WebViewHost& web, const std::string& script) {
  bool done = false;
  std::optional<json> out;
  web.evaluate(script, [&](std::optional<json> value) {
    out = std::move(value);
    done = true;
  });
  MainQueue::runUntil([&] { return done; }, scriptLimit);
  return done ? out : std::nullopt;
}

std::vector<json> jsonArray(Harness& h, const std::string& expression) {
  auto text = eval(*h.web, "JSON.stringify(" + expression + ")");
  if (!text || !text->is_string()) return {};
  // With exceptions switched off, bad JSON parses to a discarded value, which is not an array and
  // so ends as an empty list. A single element that is not an object empties the whole list too,
  // so callers can rely on getting objects only.
  json value = json::parse(text->get<std::string>(), nullptr, false);
  if (!value.is_array()) return {};
  std::vector<json> out;
  for (const auto& element : value) {
    if (!element.is_object()) return {};
    out.push_back(element);
  }
  return out;
}

std::vector<std::string> domLog(Harness& h) {
  auto text = eval(*h.web, "JSON.stringify(window.dom)");
  if (!text || !text->is_string()) return {};
  json value = json::parse(text->get<std::string>(), nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& element : value) {
    // As in jsonArray, one element of the wrong type discards the whole log instead of leaving a
    // gap in it.
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::string printed(const std::vector<std::string>& list) { return json(list).dump(); }

std::optional<std::string> currentName(Harness& h) {
  auto url = h.web->currentURL();
  if (!url) return std::nullopt;
  // An address that has no file path is passed on whole, so the detail of a failed check still
  // tells where the view ended up.
  auto path = FileURL::path(*url);
  return Paths::lastComponent(path ? *path : *url);
}

// A view without an address gives an empty optional, which compares unequal to the name and so
// counts as not showing the page.
bool showsPage(Harness& h) { return currentName(h) == std::optional<std::string>("page.html"); }

// A view of the page under a navigation policy; shown for real drags, which need a mapped window.
std::shared_ptr<WebViewHost> makeView(const std::string& page, bool shown,
                                      std::function<bool(const std::optional<std::string>&)> policy) {
  WebViewHost::Options options;
  options.pageFile = page;
  options.visible = shown;
  options.width = 600;
  options.height = 400;
  options.allowNavigation = std::move(policy);
  // The event callback is part of the options and so must exist before the view does. It therefore
  // captures a shared box that is filled once the view has been made; until then lock gives null.
  // The box holds a weak pointer because a strong one, kept in the view's own callback, would form
  // a cycle and the view would not be freed.
  auto weak = std::make_shared<std::weak_ptr<WebViewHost>>();
  options.emitEvent = [weak](const std::string& name, const json& payload) {
    BridgeEvents::emit(weak->lock(), name, payload);
  };
  auto web = std::make_shared<WebViewHost>(options);
  *weak = web;
  return web;
}

Harness makeHarness(const std::optional<std::string>& guardJS, bool shown = false) {
  std::random_device random;
  Harness h;
  // The process id separates probes running at the same time, and the random number separates the
  // harnesses within one process.
  h.dir = Paths::join(temporaryDirectory(), "tambrelix-dropguard-" + pid() + "-" + std::to_string(random()));
  if (auto failure = FileIO::createDirectories(h.dir)) throw std::runtime_error(*failure);
  h.page = Paths::join(h.dir, "page.html");
  if (auto failure = FileIO::writeAtomically(h.page, pageHTML(guardJS))) throw std::runtime_error(*failure);
  h.wav = Paths::join(h.dir, "dropped.wav");
  writeSine(h.wav, 8000, 0.5);

  // The policy captures its own copy of the path. A reference into h would be unsafe to keep,
  // because the harness is returned by value and the view outlives this function.
  std::string page = h.page;
  h.web = makeView(page, shown,
                   [page](const std::optional<std::string>& url) { return NavigationPolicy::allows(url, page); });
  h.web->loadPage();
  // Both conditions are needed: a view that is not loading may be one that has not started yet, so
  // the address has to be the page's as well.
  auto loaded = [&] { return !h.web->isLoading() && showsPage(h); };
  // The second look at loaded accepts a page that became ready just as the limit ran out.
  if (!MainQueue::runUntil(loaded, pageLoadLimit) && !loaded()) throw std::runtime_error("test page did not load");
  pump(0.2);
  return h;
}

// A drag of files onto the harness's view at a point of the page.
void fileDrag(Harness& h, double x, double y, bool fromThisView) {
  // Calls the host's drag methods directly, so no mapped window is needed. Two dragOver calls with
  // pauses stand for a pointer held over the point before the drop. The longer pause at the end
  // gives unwanted events time to appear, which the checks that something stays away depend on.
  WebViewHost::DragInfo drag{x, y, fromThisView, true, {h.wav}};
  h.web->dragOver(drag);
  pump(0.3);
  h.web->dragOver(drag);
  pump(0.3);
  h.web->drop(drag);
  pump(1.2);
}

std::optional<json> firstPayload(const std::vector<json>& events, const std::string& name) {
  // Expects a list from jsonArray, because value() throws when the element is not an object. The
  // first event of that name decides: if its payload is not an object the result is empty, even
  // when a later event has a usable one.
  for (const auto& event : events)
    if (event.value("name", "") == name) {
      if (event.contains("payload") && event["payload"].is_object()) return event["payload"];
      return std::nullopt;
    }
  return std::nullopt;
}

int countNamed(const std::vector<json>& events, const std::string& name) {
  int n = 0;
  for (const auto& event : events)
    if (event.value("name", "") == name) ++n;
  return n;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Resolving links first lets two spellings of one file compare equal, as when the temporary folder
// is reached through a symbolic link. A path that cannot be resolved is only tidied.
std::string normalized(const std::string& path) { return Paths::realPath(path).value_or(Paths::standardized(path)); }

// Allows for rounding of less than one pixel: 399.4 passes for 400, while 401 does not. A
// coordinate missing from the payload reads as null, which is not a number, so the check fails
// without throwing.
bool near(const json& value, double target) { return value.is_number() && std::fabs(value.get<double>() - target) < 1; }

void sectionA(Harness& a) {
  std::string wavURL = FileURL::fromPath(a.wav);
  a.web->loadURL(wavURL);
  // The page is expected to stay, so there is no condition to wait for. The fixed pause is the
  // time in which a wrongly allowed navigation would show.
  pump(1.5);
  check("A1 uusi politiikka: load(.wav) evataan", showsPage(a), currentName(a).value_or("nil"));
  eval(*a.web, "location.href = '" + wavURL + "'; 1");
  pump(1.5);
  check("A2 uusi politiikka: JS location.href = .wav evataan", showsPage(a), currentName(a).value_or("nil"));
  eval(*a.web, "location.hash = '#x'; 1");
  pump(0.5);
  check("A3 sivun oma #fragmentti sallitaan", showsPage(a) && a.web->isUIAlive());
  // The page's own script sets marker to 1 whenever it loads, so finding "1" afterwards proves
  // that a new document replaced the one marked here.
  eval(*a.web, "window.marker = 'before-reload'; 1");
  a.web->reload();
  pump(1.5);
  // The pause above comes first because the old page is alive and not loading until the reload
  // begins; testing at once could accept that old state.
  waitFor([&] { return a.web->isUIAlive() && !a.web->isLoading(); }, pageLoadLimit);
  check("A4 reload sallitaan: sivu latautui uudelleen ja elaa",
        a.web->isUIAlive() && eval(*a.web, "String(window.marker)") == json("1"));
}

void sectionB(Harness& b) {
  // These two fields tell the host which of its own drags is under way, so they are set before the
  // drag begins. The kind decides the route: a card goes to the native finderDrop, rows go to the
  // web view.
  b.web->ownDragPaths = {b.wav};
  b.web->ownDragKind = WebViewHost::OwnDragKind::exportCard;
  fileDrag(b, 400, 300, true);
  waitFor([&] { return countNamed(jsonArray(b, "window.events"), "finderDrop") > 0; });
  auto events = jsonArray(b, "window.events");
  auto over = firstPayload(events, "finderDragOver");
  auto dropped = firstPayload(events, "finderDrop");
  check("B1 kortti: finderDragOver source=card", over && (*over)["source"] == "card");
  bool pathsMatch = false;
  if (dropped && (*dropped)["source"] == "card" && (*dropped)["paths"].is_array() && (*dropped)["paths"].size() == 1 &&
      (*dropped)["paths"][0].is_string())
    pathsMatch = normalized((*dropped)["paths"][0].get<std::string>()) == normalized(b.wav);
  check("B2 kortti: finderDrop source=card + pudotettu tiedosto polkuineen", pathsMatch,
        dropped ? dropped->dump() : "{}");
  check("B3 kortti: pudotuspiste valitetaan JS:lle (x=400, y=300)",
        dropped && near((*dropped)["x"], 400) && near((*dropped)["y"], 300));
  // The page's window listeners log each dragover and drop that reaches the DOM, so an empty log
  // shows that the web view handed none of the gesture to the page.
  auto dom = domLog(b);
  check("B4 kortti: WebKitin DOM-pudotusta EI tule (vanha copyToProject-reitti suljettu)", dom.empty(), printed(dom));
  check("B5 kortti: sivu pysyy (UI ei vaihdu mediasoittimeen)", showsPage(b) && b.web->isUIAlive());
  // Clearing both arrays keeps the first drag out of the counts for the second. The point (50, 50)
  // lies inside the 200 x 100 row, whereas (400, 300) hit only the list behind it.
  eval(*b.web, "window.events.length = 0; window.dom.length = 0; 1");
  fileDrag(b, 50, 50, true);
  waitFor([&] { return countNamed(jsonArray(b, "window.events"), "finderDrop") > 0; });
  events = jsonArray(b, "window.events");
  dom = domLog(b);
  check("B6 kortti projektirivin paalle: natiivi finderDrop, ei DOM row-drop",
        countNamed(events, "finderDrop") > 0 && !contains(dom, "row-drop"), printed(dom));
}

// The old policy let every file address through: a drop the web view handles itself then
// replaces the page with the dropped file.
void controlA0(Harness& a) {
  // The page belongs to a harness built without the guard, and this policy allows everything, so
  // neither protection is active. If the drop did not navigate even here, the other checks that
  // the page stays would prove little.
  auto control = makeView(a.page, true, [](const std::optional<std::string>&) { return true; });
  control->loadPage();
  auto showsPageFile = [&] {
    auto url = control->currentURL();
    auto path = url ? FileURL::path(*url) : std::nullopt;
    return !control->isLoading() && url && Paths::lastComponent(path ? *path : *url) == "page.html";
  };
  MainQueue::runUntil(showsPageFile, pageLoadLimit);
  pump(0.2);
  std::string error;
  if (!SyntheticDrag::dragOwnFiles(*control, {a.wav}, 400, 300, &error)) throw std::runtime_error(error);
  pump(2.0);
  std::optional<std::string> name;
  // Writes each address it sees into name, so when the wait runs out the detail shows where the
  // view stopped.
  auto shown = [&] {
    auto url = control->currentURL();
    auto path = url ? FileURL::path(*url) : std::nullopt;
    name = url ? std::optional<std::string>(Paths::lastComponent(path ? *path : *url)) : std::nullopt;
    return name == std::optional<std::string>("dropped.wav");
  };
  waitFor(shown, pageLoadLimit);
  check("A0 KONTROLLI: vanha politiikka + oman lahteen pudotus navigoi .wav-tiedostoon (K1 toistuu)",
        name == std::optional<std::string>("dropped.wav"), name.value_or("nil"));
}

// The application's own list row: left to the web view's own handling, where the page's guard
// cancels what no element takes.
void ownRowDrag(Harness& h, double x, double y) {
  h.web->ownDragPaths = {h.wav};
  h.web->ownDragKind = WebViewHost::OwnDragKind::rows;
  std::string error;
  if (!SyntheticDrag::dragOwnFiles(*h.web, {h.wav}, x, y, &error)) throw std::runtime_error(error);
  pump(1.2);
}

void sectionC(Harness& c) {
  // Nothing under this point takes the drop, so the event reaches the window listeners, which
  // record whether the guard had already cancelled it.
  ownRowDrag(c, 400, 300);
  waitFor([&] { return contains(domLog(c), "win-drop prevented=true"); });
  auto dom = domLog(c);
  check("C1 rivi-veto tyhjaan: GUARD peruu dragoverin ja dropin",
        contains(dom, "win-dragover prevented=true") && contains(dom, "win-drop prevented=true"), printed(dom));
  check("C2 rivi-veto tyhjaan: sivu pysyy", showsPage(c) && c.web->isUIAlive());
  check("C3 rivi-veto: natiivi finderDrop EI laukea (oma rivi kulkee JS:n polkua)",
        countNamed(jsonArray(c, "window.events"), "finderDrop") == 0);
  // The log of the first drag has to go, but the row has not been touched yet, so any "row-drop"
  // found below comes from the second drag.
  eval(*c.web, "window.dom.length = 0; 1");
  ownRowDrag(c, 50, 50);
  waitFor([&] { return contains(domLog(c), "row-drop"); });
  dom = domLog(c);
  check("C4 rivi-veto projektirivin paalle: rivin oma drop-kuuntelija saa sen", contains(dom, "row-drop"),
        printed(dom));
}

void sectionC5(Harness& c5) {
  // The counterpart of controlA0: the guard is missing here too, but the view was made with the
  // real navigation policy, so that alone has to keep the page.
  ownRowDrag(c5, 400, 300);
  check("C5 ilman GUARDia: navigointipolitiikka yksin pitaa sivun", showsPage(c5) && c5.web->isUIAlive());
}

void sectionD(Harness& d) {
  std::vector<std::string> received;
  d.web->onExternalFilesDropped = [&](const std::vector<std::string>& paths) { received = paths; };
  fileDrag(d, 400, 300, false);
  // The file callback and the page event are separate signals, so the wait covers both before
  // anything is checked.
  waitFor([&] { return received.size() == 1 && countNamed(jsonArray(d, "window.events"), "finderDrop") > 0; });
  auto events = jsonArray(d, "window.events");
  auto dropped = firstPayload(events, "finderDrop");
  check("D1 ulkopuolinen veto: finderDrop source=external", dropped && (*dropped)["source"] == "external");
  check("D2 ulkopuolinen veto: onExternalFilesDropped saa tiedoston (Quick Edit -sallinta)", received.size() == 1);
  check("D3 ulkopuolinen veto: sivu pysyy", showsPage(d) && countNamed(events, "finderDrop") == 1);
  // The harness outlives this function, and the callback refers to the local received. Clearing it
  // here stops a later drop from writing to a vector that no longer exists.
  d.web->onExternalFilesDropped = nullptr;
}

void sectionE(Harness& e) {
  // The first false says that the drag comes from outside the view, the second that it carries no
  // files. Since no event is expected, a fixed pause takes the place of waitFor.
  WebViewHost::DragInfo text{400, 300, false, false, {}};
  e.web->dragOver(text);
  pump(0.4);
  check("E1 tekstiveto: ei finderDragOver-tapahtumaa", jsonArray(e, "window.events").empty());
}

void sectionF(Harness& f) {
  check("F0 elava UI: isUIAlive", f.web->isUIAlive());
  eval(*f.web, "window.marker = 'before'; 1");
  f.web->terminateContentProcess();
  // Tested right after the termination, with no pump between, so the host must report the dead
  // page before its recovery has a chance to run.
  check("F1 prosessin kuoleman jalkeen isUIAlive = false (lopetus kysyy aina)", !f.web->isUIAlive());
  // Nothing here asks for a reload: the host has to bring the page back by itself. The marker then
  // shows that the document is new.
  MainQueue::runUntil([&] { return f.web->isUIAlive() && !f.web->isLoading(); }, pageLoadLimit);
  pump(0.3);
  bool ok = f.web->isUIAlive() && !f.web->isLoading() && eval(*f.web, "String(window.marker)") == json("1");
  auto again = eval(*f.web, "String(window.marker)");
  check("F2 sivu ladataan uudelleen ja UI palaa", ok, "marker=" + (again ? again->dump() : std::string("nil")));
}

}  // namespace

void check(const std::string& text, bool ok, const std::string& detail) {
  // The detail is added to passing lines as well, so measured values can be read from a successful
  // run.
  std::string line = std::string(ok ? "PASS" : "FAIL") + "  " + text;
  if (!detail.empty()) line += "  [" + detail + "]";
  ProbeSupport::line(line);
  if (!ok) ++failures;
}

std::string pageHTML(const std::optional<std::string>& guardJS) {
  // The row and the list overlap at the top left. The row comes later in the markup, so it lies on
  // top and takes drops at points they share. The script defines the function through which the
  // host delivers its events and stores each one with its payload.
  std::string html =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>dropguard</title>\n"
      "<style>html, body { margin: 0; height: 100%; }\n"
      "#list { position: absolute; left: 0; top: 0; width: 600px; height: 400px; background: #ddd; }\n"
      "#row { position: absolute; left: 0; top: 0; width: 200px; height: 100px; background: #99c; }</style>\n"
      "</head><body><div id=\"list\"></div><div id=\"row\"></div>\n<script>\n"
      "window.events = []; window.dom = []; window.marker = 1;\n"
      "window.__tambrelixEvent = function (name, payload) { window.events.push({name: name, payload: payload}); };\n";
  // The guard goes in before the logging listeners. Listeners on one target run in the order they
  // were added, so if the guard listens on window too, the log below sees its decision in
  // defaultPrevented. Added after them, it would be logged as not prevented.
  if (guardJS) html += "\n" + *guardJS;
  html +=
      "\nvar row = document.getElementById('row');\n"
      "row.addEventListener('dragover', function (e) { e.preventDefault(); window.dom.push('row-dragover'); });\n"
      "row.addEventListener('drop', function (e) { e.preventDefault(); window.dom.push('row-drop'); });\n"
      "window.addEventListener('dragover', function (e) { window.dom.push('win-dragover prevented=' + "
      "e.defaultPrevented); });\n"
      "window.addEventListener('drop', function (e) { window.dom.push('win-drop prevented=' + e.defaultPrevented); "
      "});\n"
      "</script></body></html>\n";
  return html;
}

std::optional<std::string> guardBetweenMarkers(const std::string& text) {
  // The start marker includes its line break, so the result begins on the next line, and a file
  // with CRLF line ends would not match. In "// <<DND-GUARD\nabc\n// DND-GUARD>>" the start is at
  // 0 and 15 characters long and the end at 19, so 4 characters are cut out: "abc" and its line
  // break. An end marker found before the start gives no result.
  const std::string start = "// <<DND-GUARD\n", end = "// DND-GUARD>>";
  auto from = text.find(start);
  auto to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from + start.size()) return std::nullopt;
  return text.substr(from + start.size(), to - from - start.size());
}

std::optional<std::string> dndGuardJS() {
  // Takes the guard from the application's own page, so the tests run the text that the
  // application uses and not a copy that could drift from it.
  auto page = AppResources::pagePath();
  if (!page) return std::nullopt;
  auto text = FileIO::read(*page);
  if (!text) return std::nullopt;
  return guardBetweenMarkers(*text);
}

void writeSine(const std::string& path, double sampleRate, double seconds) {
  FileIO::removeFile(path).ignore("the writer below replaces an old file");
  // The product is cut to whole frames: 8000 Hz for 0.5 s gives 4000, and 48000 Hz for 8 s gives
  // 384000.
  auto frames = static_cast<uint32_t>(sampleRate * seconds);
  AudioWriterSettings settings;
  settings.fileType = AudioFileType::wav;
  settings.sampleRate = sampleRate;
  settings.channelCount = 1;
  settings.encoding = SampleEncoding::float32;
  auto writer = AudioFileWriter::create(path, settings);
  PcmBuffer buffer(AudioFormat::standard(sampleRate, 1), frames);
  buffer.setFrameLength(frames);
  for (uint32_t i = 0; i < frames; ++i)
    buffer.channel(0)[i] = static_cast<float>(std::sin(2 * M_PI * 220 * double(i) / sampleRate)) * 0.5f;
  writer->write(buffer);
  // Closed before returning, because callers go on to drag, render or read the finished file.
  writer->close();
}

void pureTables() {
  std::string table = Paths::join(temporaryDirectory(), "tambrelix-dg-nav-" + pid());
  std::string folder = Paths::join(table, "Resources/tambrelix");
  ProbeSupport::require(FileIO::createDirectories(folder));
  std::string page = Paths::join(folder, "index_inlined.html");
  ProbeSupport::require(FileIO::writeAtomically(page, "x"));
  // The same page under a second name: on this system through a symbolic link to its folder
  // (where the other platform's temporary folder is itself reached through "/private").
  std::string linked = table + "-link";
  // A link left by an earlier process with the same id would make symlink fail, as it does not
  // replace an existing name.
  FileIO::removeFile(linked).ignore("there may be no link yet");
  [[maybe_unused]] int ignored = ::symlink(folder.c_str(), linked.c_str());
  std::string alternative = FileURL::fromPath(Paths::join(linked, "index_inlined.html"));
  std::string url = FileURL::fromPath(page);

  // An empty url stands for a request without an address, and an empty bundled for an application
  // without its page.
  struct Nav {
    const char* text;
    std::optional<std::string> url;
    std::optional<std::string> bundled;
    bool allowed;
    std::string detail;
  };
  // The allowed rows are the page itself, in three spellings, and about:blank. Being a local file
  // is not enough: another HTML file in the same folder is refused, and so is the page's own
  // address when no bundled page is known.
  const Nav rows[] = {
      {"nav: bundlattu sivu sallittu", url, page, true, ""},
      {"nav: sama sivu #fragmentilla sallittu", url + "#x", page, true, ""},
      {"nav: sama sivu /private-alkuisena TAI ilman sita sallittu (symlink)", alternative, page, true, alternative},
      {"nav: about:blank sallittu", "about:blank", page, true, ""},
      {"nav: pudotettu .wav (file:) EVATTY", "file:///Users/x/Music/drop.wav", page, false, ""},
      {"nav: toinen html samassa kansiossa EVATTY", FileURL::fromPath(Paths::join(folder, "other.html")), page, false,
       ""},
      {"nav: https EVATTY", "https://example.com/", page, false, ""},
      {"nav: data: EVATTY", "data:text/html,hi", page, false, ""},
      {"nav: blob: EVATTY", "blob:file:///abc", page, false, ""},
      {"nav: javascript: EVATTY", "javascript:alert(1)", page, false, ""},
      {"nav: about:srcdoc EVATTY", "about:srcdoc", page, false, ""},
      {"nav: nil-URL EVATTY", std::nullopt, page, false, ""},
      {"nav: ei bundlattua sivua -> file: EVATTY", url, std::nullopt, false, ""},
  };
  for (const auto& row : rows)
    check(row.text, NavigationPolicy::allows(row.url, row.bundled) == row.allowed, row.detail);

  using DropRouting::Route;
  struct RouteRow {
    const char* text;
    bool card, own, files;
    Route expected;
  };
  // In the first row card and own are both set, which fixes that the card wins over the general
  // rule for the application's own drags.
  const RouteRow routes[] = {
      {"reitti: oma kortti -> natiivi 'card'", true, true, true, Route::native("card")},
      {"reitti: oma rivi (ei kortti) -> WebKit", false, true, true, Route::webKit()},
      {"reitti: ulkopuolinen tiedosto -> natiivi 'external'", false, false, true, Route::native("external")},
      {"reitti: ulkopuolinen ei-tiedosto (teksti) -> WebKit", false, false, false, Route::webKit()},
  };
  for (const auto& row : routes) check(row.text, DropRouting::route(row.card, row.own, row.files) == row.expected);

  using QuitRule::QuitDecision;
  struct QuitRow {
    const char* text;
    bool installing, hasWebView, defaultMode, dirty, alive;
    QuitDecision expected;
  };
  // Each row after the first changes one field of it, so a wrong answer points to the rule for
  // that field. Losing the page is enough to make a clean session ask.
  const QuitRow quits[] = {
      {"lopetus: puhdas sessio, UI elossa -> ei kysymysta", false, true, false, false, true, QuitDecision::quitNow},
      {"lopetus: likainen sessio -> kysytaan", false, true, false, true, true, QuitDecision::ask},
      {"lopetus: KUOLLUT UI, puhdas sessio -> kysytaan (K1 turvaverkko)", false, true, false, false, false,
       QuitDecision::ask},
      {"lopetus: default-sessio -> autosave", false, true, true, false, true, QuitDecision::autosaveDefaultSession},
      {"lopetus: paivitys asentuu -> heti", true, true, false, false, true, QuitDecision::quitNow},
      {"lopetus: ei nakymaa -> heti", false, false, false, false, true, QuitDecision::quitNow},
  };
  for (const auto& row : quits)
    check(row.text, QuitRule::quitDecision(row.installing, row.hasWebView, row.defaultMode, row.dirty, row.alive) ==
                        row.expected);

  // The link lies beside the table folder, not inside it, so removing the tree would leave it
  // behind.
  FileIO::removeFile(linked).ignore("clean-up of the probe's temporary files");
  FileIO::removeTree(table).ignore("clean-up of the probe's temporary files");
}

void headlessWebView() {
  std::string error;
  // Without the toolkit no view can be made. That counts as one failed check, and the file tests
  // after this function still run.
  if (!WebViewHost::initializeToolkit(&error)) {
    check("headless WKWebView -harness", false, error);
    return;
  }
  auto guard = dndGuardJS();
  check("DND-GUARD loytyy index_inlined.html:sta", guard.has_value());
  try {
    // The control and the list-row drags need the web view's own drop handling: real drags.
    auto noRealDrags = SyntheticDrag::unavailableReason();
    // Made without the guard, so the navigation policy alone is what section A tests.
    Harness a = makeHarness(std::nullopt);
    sectionA(a);
    if (noRealDrags)
      ProbeSupport::line("A0: odottaa (" + *noRealDrags + ")");
    else
      controlA0(a);
    Harness b = makeHarness(guard);
    sectionB(b);
    if (noRealDrags) {
      ProbeSupport::line("C1-C5: odottaa (" + *noRealDrags + ")");
    } else {
      // A real drag needs a mapped window, hence the shown view here and for C5.
      Harness c = makeHarness(guard, true);
      sectionC(c);
      Harness c5 = makeHarness(std::nullopt, true);
      sectionC5(c5);
    }
    Harness d = makeHarness(guard);
    sectionD(d);
    Harness e = makeHarness(guard);
    sectionE(e);
    Harness f = makeHarness(std::nullopt);
    sectionF(f);
  } catch (const std::exception& failure) {
    // An exception from any harness or drag ends the remaining sections and is counted as a single
    // failure with its message.
    check("headless WKWebView -harness", false, failure.what());
  }
}

void projectDropIsTheDraggedFile() {
  std::string stage = Paths::join(temporaryDirectory(), "tambrelix-dropguard-h3-" + pid());
  // Process ids are reused, so files from an earlier run may still be here. A leftover copy in the
  // project folder would change the name given to the first import.
  ProbeSupport::require(FileIO::removeTree(stage));
  try {
    if (auto failure = FileIO::createDirectories(stage)) throw std::runtime_error(*failure);
    std::string source = Paths::join(stage, "sine220.wav");
    writeSine(source, 48000, 8.0);

    // What a drag of the export card renders: a 3 s selection, three cycles, at 96 kHz.
    SelectionExportJob job;
    // The values are chosen so that the results tell a true render from a plain copy: the source
    // has 48 kHz and lasts 8 s, the job asks for 96 kHz and (4 - 1) x 3 = 9 s.
    job.sourceURL = source;
    job.startSeconds = 1.0;
    job.endSeconds = 4.0;
    job.cycles = 3;
    job.naming = "original";
    job.bitDepth = "float32";
    job.sampleRate = 96000;
    job.compositionFadeIn = 3.0;
    job.loopContext = true;
    // The cache key and the render take the same job and the same empty second argument. They have
    // to agree, or a cached file could be returned for other settings.
    std::string dragged = ProbeAudio::renderCache().render(ExportRenderCache::key(job, {}),
                                                           [&] { return SelectionRenderPipeline::render(job, {}); });

    std::string project = Paths::join(stage, "PROJECT");
    if (auto failure = FileIO::createDirectories(project)) throw std::runtime_error(*failure);
    // The same file is imported twice into one folder to force the name clash that H3c looks at.
    auto first = FolderImport::importFilesDetailed({dragged}, project);
    auto second = FolderImport::importFilesDetailed({dragged}, project);

    std::string error;
    auto draggedBytes = FileIO::read(dragged, &error);
    if (!draggedBytes) throw std::runtime_error(error);
    auto sameBytes = [&](const FolderImport::ImportResult& result) {
      // An import that created nothing counts as different, which also keeps front() from being
      // called on an empty list.
      if (result.created.empty()) return false;
      auto bytes = FileIO::read(result.created.front());
      return bytes && *bytes == *draggedBytes;
    };

    check("H3a: pudotus kopioi (1 tiedosto)", first.copied == 1 && first.created.size() == 1);
    check("H3b: kopio on tavu tavulta SAMA tiedosto kuin vedetty", sameBytes(first),
          std::to_string(draggedBytes->size()) + " tavua");
    std::string name = Paths::lastComponent(dragged);
    auto dot = name.rfind('.');
    // The number goes before the last dot, so "take.wav" becomes "take 2.wav" and "a.b.wav"
    // becomes "a.b 2.wav".
    std::string expected = dot == std::string::npos ? name + " 2." : name.substr(0, dot) + " 2" + name.substr(dot);
    std::optional<std::string> secondName;
    if (!second.created.empty()) secondName = Paths::lastComponent(second.created.front());
    // An empty secondName compares unequal to the expected text, so an import without a result
    // fails here instead of being read.
    check("H3c: toinen pudotus samalla nimella -> ' 2'-paate, ei korvausta", secondName == expected,
          secondName.value_or("nil"));
    check("H3d: toinenkin kopio on sama tiedosto", sameBytes(second));

    // The checks below need a copy on disk. Throwing leads to the catch, which records one failure
    // together with the import's own error text.
    if (first.created.empty()) throw std::runtime_error(first.firstError.value_or("the first drop created no file"));
    std::string copy = first.created.front();
    auto reader = AudioFileOpener::open(copy);
    double rate = reader->fileFormat().sampleRate;
    check("H3e: asetukset sailyvat: 96 kHz (vanha reitti: 48 kHz)", rate == 96000,
          ProbeSupport::decimalText(rate) + " Hz");
    // A rate of zero gives a duration of 0, which fails the check without a division by zero. The
    // expected file has 864000 frames at 96 kHz, which is 9 s; one cycle alone would give 288000
    // and 3 s.
    double duration = rate > 0 ? static_cast<double>(reader->length()) / rate : 0;
    check("H3f: Loop x3 mukana: kesto ~9 s (vanha reitti: pelkka valinta 3 s)", std::fabs(duration - 9.0) < 0.1,
          ProbeSupport::format("%.3f s", duration));
    check("H3g: bext-kuvaus mukana (vanha reitti: ei bextia)", !EmbeddedDescription::read(copy).empty(),
          EmbeddedDescription::read(copy));
  } catch (const std::exception& failure) {
    check("H3 tiedostotason todistus", false, failure.what());
  }
  // Also reached after a failure, because the catch above has already turned the exception into a
  // check.
  FileIO::removeTree(stage).ignore("clean-up of the probe's temporary files");
}

int run() {
  // The count lives outside this function, so without the reset a second call would carry over the
  // failures of the first.
  failures = 0;
  ProbeSupport::line("=== drop guard test (K1 + H3) ===");
  pureTables();
  headlessWebView();
  projectDropIsTheDraggedFile();
  ProbeSupport::line(failures == 0 ? "=== ALL PASS ===" : "=== FAILED (" + std::to_string(failures) + ") ===");
  return failures == 0 ? 0 : 1;
}

}  // namespace DropGuardTest
