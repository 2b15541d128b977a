// Lists reach the page in the order they were asked, whichever queue ends its work first, each
// with its own answer, and nothing is answered twice.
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
  std::vector<std::string> asked;  // in asking order
  std::vector<Ending> endings;     // the order the work ends in
  // What the page hears as each ending comes: "list:total" or "list:failed", space-separated.
  std::vector<std::string> heard;
};

TEST(ListingOrder, EveryListIsAnsweredWithItsOwnResultInAskingOrder) {
  const OrderCase cases[] = {
      {"lists that end in asking order",
       {"a", "b"},
       {{"a", ListingOutcome::done, 3}, {"b", ListingOutcome::done, 7}},
       {"a:3", "b:7"}},
      {"a newer list that ends first waits for the older one",
       {"a", "b"},
       {{"b", ListingOutcome::done, 7}, {"a", ListingOutcome::done, 3}},
       {"", "a:3 b:7"}},
      {"ends in reverse, the middle one failing",
       {"a", "b", "c"},
       {{"c", ListingOutcome::done, 9}, {"b", ListingOutcome::failed}, {"a", ListingOutcome::done, 1}},
       {"", "", "a:1 b:failed c:9"}},
      {"the oldest ends first, the rest in reverse",
       {"a", "b", "c"},
       {{"a", ListingOutcome::done, 1}, {"c", ListingOutcome::done, 9}, {"b", ListingOutcome::done, 5}},
       {"a:1", "", "b:5 c:9"}},
      {"a list that ends twice is answered once",
       {"a", "b"},
       {{"a", ListingOutcome::done, 1}, {"a", ListingOutcome::done, 2}, {"b", ListingOutcome::done, 5}},
       {"a:1", "", "b:5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = std::make_shared<ListingOrder>();
    std::string heard;
    std::map<std::string, ListingOrder::Completion> ends;
    for (const auto& list : c.asked)
      ends[list] = order->enter([&heard, list](OrderedListing result) {
        heard +=
            (heard.empty() ? "" : " ") + list + ":" +
            (result.outcome == ListingOutcome::failed ? std::string("failed") : std::to_string(result.count.value));
      });
    std::vector<std::string> heardByEnding;
    for (const auto& ending : c.endings) {
      OrderedListing result;
      result.outcome = ending.outcome;
      result.count.value = ending.total;
      heard.clear();
      ends.at(ending.list)(result);
      heardByEnding.push_back(heard);
    }
    EXPECT_EQ(heardByEnding, c.heard);
  }
}

}  // namespace
