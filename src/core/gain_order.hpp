// Total order on split gains, shared by the node records of both tree kinds.
#pragma once

#include <compare>

namespace frontiers {

// a < b under the weak order of doubles: -0 and +0 are equal, a NaN with the sign bit clear ranks
// above every number and one with the sign bit set below every number. A gain can be NaN (for
// example from degenerate weights), and the best-first heap needs a strict weak order even then.
inline bool gainLess(double a, double b) { return std::is_lt(std::weak_order(a, b)); }

}  // namespace frontiers
