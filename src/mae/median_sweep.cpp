#include "mae/median_sweep.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/criterion.hpp"

void MedianSweep::reset(const arma::Row<float>& targets, const arma::Row<float>& weights,
                        const int* positionsByTarget, size_t count) {
  size = count;
  ys.resize(count);
  ws.resize(count);
  const float* targetData = targets.memptr();
  const float* weightData = weights.memptr();
  for (size_t place = 0; place < count; ++place) {
    const int position = positionsByTarget[place];
    ys[place] = targetData[position];
    ws[place] = weightData[position];
  }
  inSet.assign((count + kGroup - 1) / kGroup, 0);

  setTotal = Sums{};
  allTotal = Sums{};
  for (size_t place = 0; place < count; ++place) allTotal.add(sampleSums(place));
  levels = 0;
  for (size_t groups = count; groups > kGroup; groups = (groups + kGroup - 1) / kGroup) ++levels;
  setSums.resize(levels);
  allSums.resize(levels);
  for (size_t level = 0; level < levels; ++level) {
    const size_t below = level == 0 ? count : allSums[level - 1].size();
    const size_t groups = (below + kGroup - 1) / kGroup;
    setSums[level].assign(groups, Sums{});
    allSums[level].assign(groups, Sums{});
    for (size_t k = 0; k < below; ++k)
      allSums[level][k / kGroup].add(level == 0 ? sampleSums(k) : allSums[level - 1][k]);
  }
}

void MedianSweep::clearSet() {
  std::fill(inSet.begin(), inSet.end(), 0);
  for (std::vector<Sums>& level : setSums) std::fill(level.begin(), level.end(), Sums{});
  setTotal = Sums{};
}

void MedianSweep::insert(size_t place) {
  assert(place < size && !onSide(place, Side::kSet));
  inSet[place / kGroup] |= std::uint64_t{1} << (place % kGroup);
  const Sums sample = sampleSums(place);
  setTotal.add(sample);
  for (size_t level = 0; level < levels; ++level)
    setSums[level][place >> (kGroupBits * (level + 1))].add(sample);
}

bool MedianSweep::onSide(size_t place, Side side) const {
  const bool member = (inSet[place / kGroup] >> (place % kGroup)) & 1u;
  return member == (side == Side::kSet);
}

MedianSweep::Sums MedianSweep::sampleSums(size_t place) const {
  const double w = ws[place];
  return {w, w * static_cast<double>(ys[place]), 1};
}

MedianSweep::Sums MedianSweep::groupSums(size_t level, size_t group, Side side) const {
  const Sums& set = setSums[level][group];
  if (side == Side::kSet) return set;
  const Sums& all = allSums[level][group];
  return {all.w - set.w, all.wy - set.wy, all.count - set.count};
}

MedianSweep::Sums MedianSweep::sumsBefore(size_t end, Side side) const {
  // Coarse to fine: the groups before `end` at the top level, then at each level the groups
  // before it inside the group the level above stopped at, then the samples.
  Sums sums;
  for (size_t level = levels; level-- > 0;) {
    const size_t stop = end >> (kGroupBits * (level + 1));
    const size_t start = level + 1 == levels ? 0 : stop & ~(kGroup - 1);
    for (size_t group = start; group < stop; ++group) sums.add(groupSums(level, group, side));
  }
  for (size_t place = levels == 0 ? 0 : end & ~(kGroup - 1); place < end; ++place)
    if (onSide(place, side)) sums.add(sampleSums(place));
  return sums;
}

template <typename Passed>
size_t MedianSweep::descend(Side side, Passed passed, Sums& before) const {
  Sums cumulative;
  size_t parent = 0;  // the group whose members the level below scans
  for (size_t level = levels; level-- > 0;) {
    const size_t begin = level + 1 == levels ? 0 : parent * kGroup;
    const size_t end = std::min(begin + kGroup, setSums[level].size());
    size_t chosen = end;
    size_t lastNonEmpty = end;
    Sums beforeLast;
    for (size_t group = begin; group < end; ++group) {
      const Sums sums = groupSums(level, group, side);
      if (sums.count == 0) continue;  // a difference of equal sets may round to a tiny weight
      if (!passed(cumulative, sums)) {
        chosen = group;
        break;
      }
      lastNonEmpty = group;
      beforeLast = cumulative;
      cumulative.add(sums);
    }
    if (chosen == end) {  // only through rounding: the last non-empty group
      chosen = lastNonEmpty;
      cumulative = beforeLast;
    }
    parent = chosen;
  }
  const size_t begin = levels == 0 ? 0 : parent * kGroup;
  const size_t end = std::min(begin + kGroup, size);
  size_t last = end;
  for (size_t place = begin; place < end; ++place) {
    if (!onSide(place, side)) continue;
    const Sums sums = sampleSums(place);
    if (!passed(cumulative, sums)) {
      before = cumulative;
      return place;
    }
    last = place;
    before = cumulative;
    cumulative.add(sums);
  }
  assert(last < end);
  return last;
}

MedianDeviation MedianSweep::query(Side side) const {
  MedianDeviation result;
  const Sums total = side == Side::kSet ? setTotal
                                        : Sums{allTotal.w - setTotal.w, allTotal.wy - setTotal.wy,
                                               allTotal.count - setTotal.count};
  if (total.count == 0 || !(total.w > 0.0)) return result;
  const double half = 0.5 * total.w;
  Sums before;
  const size_t place = descend(
      side,
      [half](const Sums& sumsBefore, const Sums& sums) { return !(sumsBefore.w + sums.w > half); },
      before);
  const float value = ys[place];
  // The sums below and at or below the median's target: read off the descent when no other
  // sample has that target, the usual case, else summed anew.
  const bool alone =
      (place == 0 || ys[place - 1] < value) && (place + 1 == size || value < ys[place + 1]);
  Sums below = before;
  Sums atOrBelow = before;
  atOrBelow.add(sampleSums(place));
  if (!alone) {
    const auto firstOfValue = std::lower_bound(ys.begin(), ys.begin() + place, value);
    const auto endOfValue = std::upper_bound(ys.begin() + place, ys.end(), value);
    below = sumsBefore(static_cast<size_t>(firstOfValue - ys.begin()), side);
    atOrBelow = sumsBefore(static_cast<size_t>(endOfValue - ys.begin()), side);
  }

  double median = value;
  // Exactly half of the weight lies below the median's target: the midpoint with the next
  // smaller target of the side (present even if its weight is 0), taken in double so that two
  // adjacent floats do not round back to one of them. No sample of the side lies strictly
  // between the two, so the samples below the midpoint are those below `value`.
  if (below.count > 0 && std::abs(below.w - half) <= Criterion::exactHalfTolerance(total.w)) {
    Sums unused;
    const size_t lowerPlace = descend(
        side,
        [index = below.count - 1](const Sums& sumsBefore, const Sums& sums) {
          return sumsBefore.count + sums.count <= index;
        },
        unused);
    median = (static_cast<double>(value) + static_cast<double>(ys[lowerPlace])) * 0.5;
    atOrBelow = below;
  }
  result.median = median;
  result.totalWeight = total.w;
  result.sumWy = total.wy;
  result.sumWyBelow = below.wy;
  result.count = total.count;
  // Samples above the median contribute w*y - w*median, those below w*median - w*y.
  result.meanAbsoluteError = ((total.wy - atOrBelow.wy) + (below.w * median - below.wy) -
                              median * (total.w - atOrBelow.w)) /
                             total.w;
  return result;
}
