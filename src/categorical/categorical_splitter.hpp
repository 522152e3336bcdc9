// Base of the categorical splitters: the best-split search over indicator rows and the
// construction of the two children of a split.
#pragma once

#include <cstddef>
#include <vector>

#include "categorical/categorical_split_candidate.hpp"
#include "categorical/held_categories.hpp"
#include "core/armadillo.hpp"

// Every trained row of X is read as a category indicator: a sample has the category when its
// value is >= 0.5 (in single precision; NaN has not). Unlike the univariate splitters, every
// operation receives an explicit list of samples (columns of X), in any order, possibly empty.
//
// StatT is the statistics type (double); T the target type (unsigned long labels or float values).
// The four reference members refer to data owned by the training and valid for its duration.
template <typename StatT, typename T>
class CategoricalSplitter {
 public:
  const arma::Mat<float>& X;                  // a column per sample, a row per feature
  const arma::Row<float>& weights;            // one weight per column of X
  const std::vector<size_t>& featureIndices;  // the trained indicator rows, in training order
  const arma::Row<T>& y;                      // one target per column of X
  // Merged rows: the number of rows each sample (column of X) stands for, so that the least leaf
  // size and the sides' sizes count those rows. Empty when every sample is one row.
  std::vector<size_t> sampleRowCounts;

  CategoricalSplitter(const arma::Mat<float>& X, const arma::Row<float>& weights,
                      const std::vector<size_t>& featureIndices, const arma::Row<T>& y)
      : X(X), weights(weights), featureIndices(featureIndices), y(y) {}
  virtual ~CategoricalSplitter() = default;

  // The samples' prediction: majority class, weighted mean or weighted median.
  virtual T predict(const std::vector<size_t>& samples) = 0;
  // The samples' impurity; 0 for an empty list or a non-positive total weight.
  virtual double score(const std::vector<size_t>& samples) = 0;
  // The samples' statistics vector in the format of the criterion.
  virtual std::vector<StatT> statsForSamples(const std::vector<size_t>& samples) = 0;

  // Searches the open feature whose indicator best splits node; on success writes gain,
  // splitFeature, categorySamples and restSamples and returns true. Each side must stand for at
  // least minLeafSize rows. Ties go to the feature listed first; a split of any gain (also
  // negative) is accepted, as the growth loop applies the minimum gain. A terminal node returns
  // false untouched; a node without samples, weight or open features returns false with gain 0.
  // O(|samples| x |features|) plus the scoring, unless the scoring of the sides needs less (see
  // HeldCategories).
  bool findBestSplit(CategoricalSplitCandidate& node, size_t minLeafSize);

  // {rest child, category child} of a node whose split was found. The rest child keeps the open
  // features except splitFeature (every entry equal to it is dropped); the category child has no
  // features and is terminal. node is not modified.
  std::vector<CategoricalSplitCandidate> makeChildren(const CategoricalSplitCandidate& node);

  // Sum of the samples' weights, in list order, in double. Bounds-checked.
  StatT totalWeight(const std::vector<size_t>& samples) const;
  // The rows that sample s stands for (1 unless sampleRowCounts is set), and that the samples
  // stand for together. The samples must be valid: this reads unchecked.
  size_t rowsOf(size_t s) const { return sampleRowCounts.empty() ? 1 : sampleRowCounts[s]; }
  size_t rowsOf(const std::vector<size_t>& samples) const;

 protected:
  // How one open feature splits a node's samples: size, weight and impurity of both sides. The
  // scores are needed only when both sides stand for at least minLeafSize rows.
  struct SideScores {
    size_t numCategory = 0;      // rows of the samples with value >= 0.5 (see rowsOf)
    size_t numRest = 0;          // rows of the others
    StatT categoryWeight = 0.0;  // weight of the category side, summed in sample order
    StatT restWeight = 0.0;      // weight of the rest side, summed in sample order
    double categoryScore = 0.0;  // score of the category side
    double restScore = 0.0;      // score of the rest side
    bool ruledOut = false;       // the scoring found the gain below another feature's: skipped
  };

  // Fills sides[j] for the split of samples on features[j]. The search has checked that every
  // sample is a valid column of X, y and weights and every feature a valid row of X.
  //
  // This version partitions the samples once per feature and scores both lists; it serves any
  // criterion. Criteria whose score is a function of sums over the samples override it to gather
  // those sums for every feature in one pass over the samples, which reads each sample's column of
  // X once instead of once per feature. Both ways add the same terms in the same (sample) order,
  // so they give bit-identical scores.
  virtual void scoreSides(const std::vector<size_t>& samples, const std::vector<size_t>& features,
                          size_t minLeafSize, std::vector<SideScores>& sides);

  // One pass over samples that adds, for every feature j, each sample's contribution to the
  // statistics block of the side it falls on: blocks[(2j + side) * width ..], side 1 for the
  // category. counts[2j + side] counts the rows of the samples (rowsOf). contributionOf(s) computes
  // sample s's contribution once; add(block, contribution) adds it to a block. Indices must be
  // valid.
  template <typename ContributionOf, typename Add>
  void accumulateSides(const std::vector<size_t>& samples, const std::vector<size_t>& features,
                       size_t width, ContributionOf contributionOf, Add add,
                       std::vector<StatT>& blocks, std::vector<size_t>& counts) const;

  // Fills sides from the blocks and counts of accumulateSides: entry weightEntry of a block is
  // the side's weight, and sideScore(block) its score. Features
  // whose sides are too small for minLeafSize keep zero scores.
  template <typename SideScore>
  static void scoreSidesFromBlocks(const std::vector<StatT>& blocks,
                                   const std::vector<size_t>& counts, size_t width,
                                   size_t weightEntry, size_t minLeafSize, SideScore sideScore,
                                   std::vector<SideScores>& sides);

  // Which categories each sample holds, once a scoring of sides has had them found (see
  // HeldCategories::serve).
  HeldCategories heldCategories{X, featureIndices};

  // Splits samples (valid columns of X), in their order, into those whose value of feature (a
  // valid row of X) is >= 0.5 and the others: from the samples' held categories once they are
  // known, otherwise from X.
  void partition(const std::vector<size_t>& samples, size_t feature, std::vector<size_t>& category,
                 std::vector<size_t>& rest) const;

  // Throws std::out_of_range with Armadillo's message for an index beyond the data.
  [[noreturn]] static void throwIndexOutOfBounds();
};

#include "categorical/categorical_splitter_impl.hpp"
