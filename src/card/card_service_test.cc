// Which cards that are not an eID end a waiting request, pass after pass.
// (The readers of the card tests are vpcd's two: the one-reader rows can only
// be shown here.)
#include "card/card_service.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

TEST(WrongCardPutInTest, ResidentCardsArePassedOverNewOnesEndTheWait) {
  using Readers = std::set<std::string>;
  const struct {
    const char* name;
    std::size_t readerCount;
    std::vector<Readers> passes;  // readers with a card that is not an eID, pass by pass
    std::vector<bool> want;       // the request ends at that pass
  } cases[] = {
      {"one reader: at the first pass", 1, {{"A"}}, {true}},
      {"one reader: put in later", 1, {{}, {"A"}}, {false, true}},
      {"two readers: resident, waits on", 2, {{"A"}, {"A"}, {"A"}}, {false, false, false}},
      {"two readers: the wrong card put in", 2, {{}, {}, {"B"}}, {false, false, true}},
      {"two readers: a second one beside the resident", 2, {{"A"}, {"A", "B"}}, {false, true}},
      {"two readers: resident taken out and put back", 2, {{"A"}, {}, {"A"}}, {false, false, true}},
      {"two readers: no card at all", 2, {{}, {}, {}}, {false, false, false}},
  };
  for (const auto& c : cases) {
    ResidentCards resident;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      EXPECT_EQ(wrongCardPutIn(resident, c.passes[i], c.readerCount), c.want[i])
          << c.name << ", pass " << i;
    }
  }
}

}  // namespace
}  // namespace ordivex
