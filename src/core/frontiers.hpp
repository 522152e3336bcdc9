// Containers of the tree nodes that wait to be split. The frontier decides the growth order:
// a Stack grows depth-first, a Heap best-first (greatest gain first).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "core/gain_order.hpp"

namespace frontiers {

// Interface the growth loop sees. peek and pop require a non-empty frontier; the reference peek
// returns is valid only until the next push or pop.
template <typename C>
class IFrontier {
 public:
  virtual ~IFrontier() = default;
  virtual const C& peek() const = 0;
  virtual void pop() = 0;
  virtual void push(const C& node) = 0;
  virtual size_t size() const = 0;
  bool empty() const { return size() == 0; }
};

// Last in, first out: children pushed {right, left} come out left first.
template <typename C>
class Stack : public IFrontier<C> {
 public:
  const C& peek() const override { return nodes.back(); }
  void pop() override { nodes.pop_back(); }
  void push(const C& node) override { nodes.push_back(node); }
  size_t size() const override { return nodes.size(); }

 private:
  std::deque<C> nodes;
};

// Max-heap by the node's operator< (gain under the weak order of doubles). Nodes with equal
// gains come out in the order the standard push_heap/pop_heap steps give.
template <typename C>
class Heap : public IFrontier<C> {
 public:
  const C& peek() const override { return nodes.front(); }
  void pop() override {
    std::pop_heap(nodes.begin(), nodes.end(), comparator);
    nodes.pop_back();
  }
  void push(const C& node) override {
    nodes.push_back(node);
    std::push_heap(nodes.begin(), nodes.end(), comparator);
  }
  size_t size() const override { return nodes.size(); }

 private:
  std::vector<C> nodes;
  std::less<C> comparator;
};

}  // namespace frontiers
