#include "mae/w_node.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <stdexcept>

WNode::WNode(std::vector<int>::const_iterator ranksBegin, std::vector<int>::const_iterator ranksEnd,
             std::vector<double>::const_iterator wBegin,
             std::vector<double>::const_iterator wyBegin, int lo, int hi,
             std::pmr::memory_resource* memory)
    : lo(lo), hi(hi), leftCounts(memory), leftPrefixW(memory), prefixW(memory), prefixWy(memory) {
  const auto count = ranksEnd - ranksBegin;
  // n + 1 prefix entries and every position must be representable as int.
  if (count > INT_MAX - 1)
    throw std::invalid_argument("WNode: at most 2147483646 elements are supported");
  if (count <= 0 || lo > hi) return;

  // The whole subtree is built in these two buffers: each node stably partitions its slice in
  // place, so no node allocates anything besides its own vectors.
  std::vector<Item> items(static_cast<size_t>(count));
  std::vector<Item> scratch(static_cast<size_t>(count));
  for (size_t i = 0; i < items.size(); ++i) {
    items[i] = Item{ranksBegin[i], wBegin[i], wyBegin[i]};
    assert(lo <= items[i].rank && items[i].rank <= hi);
  }
  build(items.data(), scratch.data(), static_cast<int>(count));
}

WNode::WNode(Item* items, Item* scratch, int count, int lo, int hi,
             std::pmr::memory_resource* memory)
    : lo(lo), hi(hi), leftCounts(memory), leftPrefixW(memory), prefixW(memory), prefixWy(memory) {
  if (count <= 0 || lo > hi) return;
  build(items, scratch, count);
}

void WNode::build(Item* items, Item* scratch, int count) {
  const size_t entries = static_cast<size_t>(count) + 1;
  prefixW.resize(entries);
  prefixWy.resize(entries);
  prefixW[0] = 0.0;
  prefixWy[0] = 0.0;
  for (int i = 0; i < count; ++i) {
    prefixW[i + 1] = prefixW[i] + items[i].w;
    prefixWy[i + 1] = prefixWy[i] + items[i].wy;
  }
  if (lo == hi) return;

  const int mid = lo + (hi - lo) / 2;
  leftCounts.resize(entries);
  leftPrefixW.resize(entries);
  leftCounts[0] = 0;
  leftPrefixW[0] = 0.0;
  // Stable partition: left items are compacted to the front of `items` (the write index never
  // passes the read index), right items go to `scratch` and are copied back behind them.
  int leftSize = 0;
  int rightSize = 0;
  for (int i = 0; i < count; ++i) {
    const Item item = items[i];
    if (item.rank <= mid) {
      leftCounts[i + 1] = leftCounts[i] + 1;
      leftPrefixW[i + 1] = leftPrefixW[i] + item.w;
      items[leftSize++] = item;
    } else {
      leftCounts[i + 1] = leftCounts[i];
      leftPrefixW[i + 1] = leftPrefixW[i];
      scratch[rightSize++] = item;
    }
  }
  std::copy(scratch, scratch + rightSize, items + leftSize);

  std::pmr::memory_resource* memory = prefixW.get_allocator().resource();
  left.reset(new WNode(items, scratch, leftSize, lo, mid, memory));
  right.reset(new WNode(items + leftSize, scratch, rightSize, mid + 1, hi, memory));
}

int WNode::countLE(int l, int r, int k) const {
  assert(r < l || (0 <= l && r < size()));
  int count = 0;
  const WNode* node = this;
  // Invariant: `count` holds the matches found outside `node`'s slice l .. r.
  while (true) {
    if (r < l || k < node->lo) return count;
    if (k >= node->hi) return count + (r - l + 1);
    const Run inLeft = node->leftRun(l, r);
    const Run inRight = node->rightRun(l, r);
    count += node->left->countLE(inLeft.l, inLeft.r, k);
    l = inRight.l;
    r = inRight.r;
    node = node->right.get();
  }
}

double WNode::sumWLE(int l, int r, int k) const { return sumLE(l, r, k, &WNode::prefixW); }

double WNode::sumWyLE(int l, int r, int k) const { return sumLE(l, r, k, &WNode::prefixWy); }

double WNode::sumLE(int l, int r, int k, std::pmr::vector<double> WNode::*prefix) const {
  assert(r < l || (0 <= l && r < size()));
  if (r < l || k < lo) return 0.0;
  const std::pmr::vector<double>& sums = this->*prefix;
  if (k >= hi) return sums[r + 1] - sums[l];
  // At most one of the two calls goes deeper than one level: k falls into one child only,
  // the other child is either fully covered (k >= its hi) or fully excluded (k < its lo).
  const Run inLeft = leftRun(l, r);
  const Run inRight = rightRun(l, r);
  return left->sumLE(inLeft.l, inLeft.r, k, prefix) + right->sumLE(inRight.l, inRight.r, k, prefix);
}

WNode::RangeAggregate WNode::aggregateLE(int l, int r, int k) const {
  assert(r < l || (0 <= l && r < size()));
  // Wherever k falls strictly inside a node's interval, the recursive sums above add the values
  // of its two children, and one of them ends at once: 0 on the side above k, or the full total
  // of the left side below k. Those terms are kept per level and folded from the bottom up, so
  // the sums round exactly like sumWLE and sumWyLE.
  double termsW[kMaxDepth];
  double termsWy[kMaxDepth];
  int depth = 0;
  RangeAggregate result;
  const WNode* node = this;
  double sumW = 0.0;
  double sumWy = 0.0;
  while (true) {
    if (r < l || k < node->lo) break;
    if (k >= node->hi) {
      sumW = node->prefixW[r + 1] - node->prefixW[l];
      sumWy = node->prefixWy[r + 1] - node->prefixWy[l];
      result.count += r - l + 1;
      break;
    }
    const Run inLeft = node->leftRun(l, r);
    const Run inRight = node->rightRun(l, r);
    const int mid = node->left->hi;
    termsW[depth] = 0.0;  // nothing of the right child is <= k, or nothing in the left child
    termsWy[depth] = 0.0;
    if (k <= mid) {
      node = node->left.get();
      l = inLeft.l;
      r = inLeft.r;
    } else {
      // All of the left child is <= k. Its weight is the parent's leftPrefixW difference, which
      // accumulates the same weights in the same order as the child's own prefixW.
      if (!inLeft.empty()) {
        termsW[depth] = node->leftPrefixW[r + 1] - node->leftPrefixW[l];
        termsWy[depth] = node->left->prefixWy[inLeft.r + 1] - node->left->prefixWy[inLeft.l];
        result.count += inLeft.size();
      }
      node = node->right.get();
      l = inRight.l;
      r = inRight.r;
    }
    ++depth;
    assert(depth < kMaxDepth);
  }
  while (depth > 0) {
    --depth;
    sumW = termsW[depth] + sumW;
    sumWy = termsWy[depth] + sumWy;
  }
  result.sumW = sumW;
  result.sumWy = sumWy;
  return result;
}
