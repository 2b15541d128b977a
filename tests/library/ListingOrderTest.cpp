// Lists reach the page in the order they were asked, whichever queue ends its work first: a
// superseded list takes the newer list's answer, right before it, and nothing is answered twice.
#include "library/ListingOrder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using OrderedListing = LibraryDatabase::Listing;
using ListingOutcome = OrderedListing::Outcome;

struct Ending {
  std::string list;
  ListingOutcome outcome;
  int64_t total = 0;  // stands for the list's own rows and count
};

struct OrderCase {
  const char* name;
  std::vector<std::pair<std::string, uint64_t>> asked;  // list and generation, in asking order
  std::vector<Ending> endings;                          // the order the work ends in
  std::vector<std::string> heard;                       // "list:total" or "list:failed", in order
};

TEST(ListingOrder, SupersededListsTakeTheNewerAnswerBeforeIt) {
  const OrderCase cases[] = {
      {"the newer list ends first",
       {{"a", 1}, {"b", 2}},
       {{"b", ListingOutcome::done, 7}, {"a", ListingOutcome::superseded}},
       {"a:7", "b:7"}},
      {"the superseded list ends first",
       {{"a", 1}, {"b", 2}},
       {{"a", ListingOutcome::superseded}, {"b", ListingOutcome::done, 7}},
       {"a:7", "b:7"}},
      {"an older list's own result that comes late is dropped",
       {{"a", 1}, {"b", 2}},
       {{"b", ListingOutcome::done, 7}, {"a", ListingOutcome::done, 3}},
       {"a:7", "b:7"}},
      {"pages of one query answer for themselves",
       {{"p1", 1}, {"p2", 1}},
       {{"p2", ListingOutcome::done, 2}, {"p1", ListingOutcome::done, 1}},
       {"p2:2", "p1:1"}},
      {"a later page of the newer query answers only itself",
       {{"a", 1}, {"b", 2}, {"b2", 2}},
       {{"b2", ListingOutcome::done, 5}, {"a", ListingOutcome::superseded}, {"b", ListingOutcome::done, 7}},
       {"b2:5", "a:7", "b:7"}},
      {"a failure answers the lists it superseded too",
       {{"a", 1}, {"b", 2}},
       {{"a", ListingOutcome::superseded}, {"b", ListingOutcome::failed}},
       {"a:failed", "b:failed"}},
      {"three generations",
       {{"a", 1}, {"b", 2}, {"c", 3}},
       {{"b", ListingOutcome::superseded}, {"c", ListingOutcome::done, 9}, {"a", ListingOutcome::superseded}},
       {"a:9", "b:9", "c:9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = std::make_shared<ListingOrder>();
    std::vector<std::string> heard;
    std::map<std::string, ListingOrder::Completion> ends;
    for (const auto& [list, generation] : c.asked)
      ends[list] = order->enter(generation, [&heard, list = list](OrderedListing result) {
        heard.push_back(
            list + ":" +
            (result.outcome == ListingOutcome::failed ? std::string("failed") : std::to_string(result.count.value)));
      });
    for (const auto& ending : c.endings) {
      OrderedListing result;
      result.outcome = ending.outcome;
      result.count.value = ending.total;
      ends.at(ending.list)(result);
    }
    EXPECT_EQ(heard, c.heard);
  }
}

}  // namespace
