/*
 * Sends messages to a bridge as a page would and checks what comes back: which senders are
 * accepted, how a name selects its handler, how often a reply is delivered, and how texts and
 * sizes are treated. The fixture installs a debugLog handler that echoes its arguments and counts
 * its runs in ran, while captured log lines gather in logLines; the tests read both beside the
 * recorded answer. Tests that need other behaviour install further handlers on the same bridge
 * before they send. One plain test reads PageArguments directly, without a bridge.
 */
#include "BridgeFixture.h"

#include "bridge/MessageNames.h"
#include "bridge/PageAnswers.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathTextJson.h"
#include "platform/queues/Log.h"

#include <set>

namespace {

using json = nlohmann::json;

class MessageReception : public BridgeFixture {
 protected:
  // A listed name that has no handler: the first one, or, once every name has one, the first
  // name with its handler taken away.
  std::string unhandledName() const {
    for (const auto& name : MessageNames::all())
      if (!bridge->hasHandler(name)) return name;
    const std::string name = MessageNames::all().front();
    // This changes the bridge although the method is const, because const covers the pointer and
    // not the object behind it. Callers therefore ask for the name before they send anything.
    bridge->removeHandler(name);
    return name;
  }
  void SetUp() override {
    // The bridge comes from the base fixture, so the base set-up runs before a handler is added to
    // it.
    BridgeFixture::SetUp();
    Log::setCapture([this](const std::string& line) { logLines.push_back(line); });
    // Sending the arguments back lets a test see from the answer exactly what the handler was
    // given.
    bridge->addHandler("debugLog", [this](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
      ++ran;
      reply.value(arguments.list());
    });
  }
  // The capture holds this fixture's address, so it must be taken off before the fixture is
  // destroyed, or a later log line would be written into freed memory.
  void TearDown() override { Log::setCapture(nullptr); }

  int ran = 0;
  std::vector<std::string> logLines;
};

TEST_F(MessageReception, CallsFromAnywhereButTheMainFrameShowingThePageAreRefused) {
  // The call yields something that is true on failure, hence the negated check.
  ASSERT_FALSE(FileIO::createDirectories(folder.file("copy")));
  std::string copy = folder.write("copy/index_inlined.html", "<html></html>");
  // The first case has the right address but the wrong frame; the others have the right frame but
  // a wrong or absent address. The copy keeps the page's file name, so a comparison of names alone
  // would let it through.
  struct Case {
    const char* what;
    bool isMainFrame;
    std::optional<std::string> url;
  } cases[] = {
      {"sub-frame of the page", false, "file://" + page},
      {"another file", true, "file://" + folder.file("other.html")},
      {"a copy of the page elsewhere", true, "file://" + copy},
      {"a web address", true, "https://example.com/index_inlined.html"},
      {"no address", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each refusal logs the same text again, so without this the comparison below would see the
    // lines of earlier cases too.
    logLines.clear();
    auto answer = send(PageMessage{"debugLog", json::array({1}), c.isMainFrame, c.url, nullptr});
    EXPECT_EQ(answer->count, 1);
    // This is a result that is present and holds JSON null, which differs from no result
    // (std::nullopt). A refused frame gets it together with the error.
    EXPECT_EQ(answer->result, json(nullptr));
    EXPECT_EQ(answer->error, "FRAME_NOT_ALLOWED");
    EXPECT_EQ(logLines, std::vector<std::string>{"TAMBRELIX: bridge call 'debugLog' from an unexpected frame ignored"});
  }
  EXPECT_EQ(ran, 0);
}

TEST_F(MessageReception, ThePageItselfPassesWithDotSegmentsAFragmentOrThroughALinkedFolder) {
  std::string linked = folder.file("linked");
  // The link leads back to the folder that holds it, so the page gains a second path whose text
  // differs although the file is the same.
  ASSERT_EQ(symlink(folder.path().c_str(), linked.c_str()), 0);
  // All five addresses name one file: "/./a/../index_inlined.html" folds to "/index_inlined.html",
  // the fragment is no part of the path, and the host localhost counts like an empty one.
  for (const std::string& url :
       {"file://" + page, "file://" + page + "#x", "file://" + folder.path() + "/./a/../index_inlined.html",
        "file://" + linked + "/index_inlined.html", "file://localhost" + page}) {
    SCOPED_TRACE(url);
    auto answer = send(PageMessage{"debugLog", json::array(), true, url, nullptr});
    EXPECT_FALSE(answer->error);
  }
}

TEST_F(MessageReception, NamesSelectTheirHandlerExactly) {
  const std::string unhandled = unhandledName();
  // A handled name yields a result and no error, an unmatched one an error and no result.
  // "DebugLog" and "debugLog " differ from a known name by case and by a trailing space, so names
  // are neither folded nor trimmed. A listed name without a handler has its own error, "not
  // available", apart from the one for unknown names.
  struct Case {
    std::string name;
    json body;
    std::optional<json> result;
    std::optional<std::string> error;
  } cases[] = {
      {"debugLog", json::array({"a", 2}), json::array({"a", 2}), std::nullopt},
      {"debugLog", json::object({{"a", 1}}), json::array(), std::nullopt},  // a body that is no list: no arguments
      {"debugLog", "text", json::array(), std::nullopt},
      {"DebugLog", json::array(), std::nullopt, "Unknown native function: DebugLog"},
      {"debugLog ", json::array(), std::nullopt, "Unknown native function: debugLog "},
      {"appInfo", json::object(), json{{"version", "0.1"}, {"build", "dev"}}, std::nullopt},
      {unhandled, json::array(), std::nullopt, "not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(c.name, c.body);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, c.result);
    EXPECT_EQ(answer->error, c.error);
  }
}

TEST_F(MessageReception, AMissingHandlerIsLoggedOnce) {
  const std::string unhandled = unhandledName();
  call(unhandled);
  call(unhandled);
  // Two calls leave one line, so the bridge remembers which name it has reported. Comparing the
  // whole list also shows that nothing else was logged.
  EXPECT_EQ(logLines, std::vector<std::string>{"TAMBRELIX: bridge call '" + unhandled + "' not available"});
}

TEST_F(MessageReception, EveryMessageIsAnsweredExactlyOnce) {
  bridge->addHandler("menuBarPulse", [](NativeBridge&, const PageArguments&, const PageReply& reply) {
    // The first reply wins: the later error is dropped, so the count stays 1 and the error stays
    // empty.
    reply.value(1);
    reply.error("late");
  });
  bridge->addHandler("haptic", [](NativeBridge&, const PageArguments&, const PageReply&) {});
  // The exception's text becomes the error, with JSON null as the result, whereas a handler that
  // stays silent gets "No answer" and no result.
  bridge->addHandler("themeApplied",
                     [](NativeBridge&, const PageArguments&, const PageReply&) { throw std::runtime_error("broken"); });
  bridge->addHandler("contactSupport", [](NativeBridge&, const PageArguments&, const PageReply& reply) {
    // The queued task keeps a copy of the reply. The handler has then returned without answering,
    // just like haptic, but an answer can still come, so returning alone must not count as "No
    // answer".
    MainQueue::async([reply] { reply.null(); });
  });
  struct Case {
    const char* name;
    std::optional<json> result;
    std::optional<std::string> error;
  } cases[] = {
      {"menuBarPulse", json(1), std::nullopt},
      {"haptic", std::nullopt, "No answer"},
      {"themeApplied", json(nullptr), "broken"},
      {"contactSupport", json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(c.name);
    // Gives the queued reply time to arrive, and would also let a second answer show up in the
    // count.
    MainQueue::runFor(0.02);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, c.result);
    EXPECT_EQ(answer->error, c.error);
  }
}

// Texts that are not UTF-8 reach the page in the escape form, in a small answer and in a big one.
// A reply that is not the web view's own delivery gets them prepared at once.
TEST_F(MessageReception, AnswersCarryTextsThatAreNotUtf8InTheEscapeForm) {
  // In path, the byte E9 opens a three-byte UTF-8 sequence but a space follows it, so the text is
  // not UTF-8. name has accented letters too, but in valid UTF-8.
  auto list = [](size_t n) {
    json out = json::array();
    for (size_t i = 0; i < n; ++i)
      out.push_back({{"path", "/m/caf\xE9 " + std::to_string(i)}, {"name", "\u00e9t\u00e9"}});
    return out;
  };
  struct Case {
    const char* label;
    json answer;
  } cases[] = {
      {"small", list(3)},
      {"big", list(PageAnswers::smallAnswerValues)},
      {"big, all UTF-8", json::array({json(std::vector<std::string>(PageAnswers::smallAnswerValues, "\u00e9"))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Installing debugLog again replaces the fixture's echo, and each round replaces the one
    // before. The case can be captured by reference because the answer is given before the round
    // ends.
    bridge->addHandler("debugLog",
                       [&c](NativeBridge&, const PageArguments&, const PageReply& reply) { reply.value(c.answer); });
    auto answer = std::make_shared<Answer>();
    bridge->receive(message("debugLog"), PageReply([answer](std::optional<json> result, std::optional<std::string>) {
                      ++answer->count;
                      answer->result = std::move(result);
                    }));
    // The main queue is not run in between, so the answer must have come by the time receive
    // returns.
    ASSERT_EQ(answer->count, 1);
    EXPECT_EQ(answer->result, PathText::toJsonTexts(c.answer));
  }
}

TEST_F(MessageReception, HandlersAreInstalledOnlyForListedNames) {
  // Adding a handler under an unlisted name has no effect, and a call to it is answered as
  // unknown.
  bridge->addHandler("notAMessage", [](NativeBridge&, const PageArguments&, const PageReply& reply) { reply.null(); });
  EXPECT_FALSE(bridge->hasHandler("notAMessage"));
  EXPECT_EQ(call("notAMessage")->error, "Unknown native function: notAMessage");
  const auto& names = MessageNames::all();
  // A set drops repeats: the names a, b, a would give a set of 2 against a list of 3.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "names repeat";
}

TEST(PageArguments, EachKindIsReadOnlyFromItsOwnKind) {
  PageArguments a(
      json::parse(R"(["7", 7.9, true, 0, null, {"k": 1}, [1, 2.5], [1, "x"], ["a", "b"], [{}, {}], [{}, 1]])"));
  EXPECT_EQ(a.text(0), "7");
  EXPECT_EQ(a.number(0), std::nullopt);  // digits in a string are not a number
  EXPECT_EQ(a.text(1), std::nullopt);
  EXPECT_EQ(a.integer(1), 7);
  EXPECT_EQ(a.number(2), 1.0);  // booleans and numbers are one kind
  EXPECT_EQ(a.boolean(2), true);
  EXPECT_EQ(a.boolean(3), false);
  // null is no boolean, so it reads as nothing rather than as false.
  EXPECT_EQ(a.boolean(4), std::nullopt);
  EXPECT_EQ(a.object(5), json({{"k", 1}}));
  EXPECT_EQ(a.object(6), std::nullopt);
  EXPECT_EQ(a.numbers(6), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(a.numbers(7), std::nullopt);  // one element of another kind spoils the list
  EXPECT_EQ(a.texts(8), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.objects(9)->size(), 2u);
  EXPECT_EQ(a.objects(10), std::nullopt);
  EXPECT_EQ(a.text(11), std::nullopt);  // past the end
  // The number is a valid double but far beyond 64-bit integers, which end near 9.2e18, so it
  // reads as nothing instead of being converted.
  EXPECT_EQ(PageArguments(json::parse("[1e300]")).integer(0), std::nullopt);
  // Fractions are cut off towards zero; rounding down would give -3.
  EXPECT_EQ(PageArguments(json::parse("[-2.7]")).integer(0), -2);
  EXPECT_EQ(PageArguments(json::object()).count(), 0u);
}

// Sizes past their bounds are refused with a clear error before the handler works on them.
TEST_F(MessageReception, OversizedMessagesTextsAndListsAreRefused) {
  bridge->addHandler("debugLog", [this](NativeBridge&, const PageArguments& arguments, const PageReply& reply) {
    // Counted before the reads, because a text or list past its bound is refused while it is being
    // read, when the handler has already been entered.
    ++ran;
    auto text = arguments.text(0);
    auto list = arguments.texts(1);
    reply.value({{"text", text ? text->size() : 0}, {"list", list ? list->size() : 0}});
  });
  // Bounds: 1 MiB a text, 100,000 elements a list, 16 MiB the whole message.
  const size_t mebibyte = size_t(1) << 20;
  std::string longText(mebibyte + 1, 'x');
  std::vector<std::string> longList(100001, "p");
  json huge = json::array();
  // Seventeen texts of 1 MiB make 17 MiB, past the bound for a message, while each text and the
  // list of 17 stay within theirs. So the message bound alone can refuse this body.
  for (int i = 0; i < 17; ++i) huge.push_back(std::string(mebibyte, 'x'));
  // The accepted case sits exactly on both bounds, 1,048,576 bytes and 100,000 elements; the next
  // two go past one of them by a single byte or element.
  struct Case {
    json body;
    std::optional<std::string> error;
  } cases[] = {
      {json::array({std::string(mebibyte, 'x'), std::vector<std::string>(100000, "p")}), std::nullopt},
      {json::array({longText}), "Text too long"},
      {json::array({"a", longList}), "List too long"},
      {json::array({"a", json::array(), huge}), "Message too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.value_or("accepted"));
    auto answer = call("debugLog", c.body);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->error, c.error);
  }
  EXPECT_EQ(ran, 3);  // the message past the whole bound never reached the handler
}

}  // namespace
