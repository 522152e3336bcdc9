/*
 * Checks the order in which a stack and a heap give back the nodes pushed onto them. Nodes compare
 * by gain alone through gainLess, and their ids serve only to tell in which order they came out.
 * The drain helper empties a frontier by peek and pop, so a test can compare one list of ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/frontiers.hpp"

namespace {

// A minimal node record: an id to tell nodes apart and the gain that orders them.
struct Node {
  int id;
  double gain;
  bool operator<(const Node& other) const { return frontiers::gainLess(gain, other.gain); }
};

std::vector<int> drain(frontiers::IFrontier<Node>& frontier) {
  std::vector<int> ids;
  while (!frontier.empty()) {
    ids.push_back(frontier.peek().id);
    frontier.pop();
  }
  return ids;
}

TEST(Frontiers, StackIsLastInFirstOut) {
  frontiers::Stack<Node> stack;
  EXPECT_TRUE(stack.empty());
  for (int id : {1, 2, 3}) stack.push({id, 0.0});
  EXPECT_EQ(stack.size(), 3u);
  EXPECT_EQ(drain(stack), (std::vector<int>{3, 2, 1}));
}

TEST(Frontiers, HeapGivesGreatestGainFirst) {
  frontiers::Heap<Node> heap;
  heap.push({1, 0.2});
  heap.push({2, 0.5});
  heap.push({3, 0.1});
  EXPECT_EQ(heap.size(), 3u);
  EXPECT_EQ(drain(heap), (std::vector<int>{2, 1, 3}));
}

TEST(Frontiers, GainOrderTreatsSignedNanAndZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double negativeNan = -nan;
  // Printing or comparing a NaN may not reveal its sign, so the sign bits are confirmed before the
  // cases rely on them.
  ASSERT_TRUE(std::signbit(negativeNan));
  ASSERT_FALSE(std::signbit(nan));

  struct Case {
    double a, b;
    bool less;
  };
  // The order is negative NaN, -inf, finite gains, inf, NaN. The zeros tie and no value is less
  // than itself, which a heap's comparison requires; plain < is false for any NaN.
  const std::vector<Case> cases = {
      {1.0, 2.0, true},          {2.0, 1.0, false},         {-0.0, 0.0, false},
      {0.0, -0.0, false},        {negativeNan, -inf, true}, {-inf, negativeNan, false},
      {nan, inf, false},         {inf, nan, true},          {negativeNan, nan, true},
      {nan, negativeNan, false}, {nan, nan, false},         {negativeNan, negativeNan, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frontiers::gainLess(c.a, c.b), c.less) << c.a << " < " << c.b;

  frontiers::Heap<Node> heap;
  heap.push({1, inf});
  heap.push({2, negativeNan});
  heap.push({3, nan});
  heap.push({4, -inf});
  EXPECT_EQ(drain(heap), (std::vector<int>{3, 1, 4, 2}));
}

}  // namespace
