// The squared error's sides of every open feature of a node from per-category sums, for samples
// that hold few categories each (see HeldCategories).
//
// The list scoring adds each sample to one side of every open feature: O(samples x features) per
// node, and a chain of one node per category. Here one pass over the node adds each sample to the
// category sides of the features it holds only, in sample order, so those sums are the list
// scoring's bit for bit. A rest side is taken as the node's sums less the category's, which
// differ from the rest side summed in sample order by rounding only (see moment_sums.hpp): only
// the features whose gain may still be the best after that rounding get their rest side summed
// in sample order, in one more pass; the others are ruled out, their gains below the best's.
#pragma once

#include <cstddef>
#include <vector>

#include "categorical/held_categories.hpp"
#include "core/armadillo.hpp"

// One open feature's sides: as the list scoring gives them, unless ruledOut.
struct CategorySideScores {
  size_t numCategory = 0;  // rows of the samples with value >= 0.5
  size_t numRest = 0;      // rows of the others
  double categoryWeight = 0.0;
  double restWeight = 0.0;
  double categoryScore = 0.0;
  double restScore = 0.0;
  bool ruledOut = false;  // the gain lies below another feature's: not scored
};

// out[j]: the sides of features[j] over samples (valid columns of X), whose targets and weights
// are given per sample and rowCounts the rows each stands for (empty for 1). A feature whose sides
// stand for fewer than minLeafSize rows keeps zero weights and scores, as in the list scoring.
// Requires held.serve(features).
void squaredErrorCategorySides(HeldCategories& held, const arma::Row<float>& targets,
                               const arma::Row<float>& weights, const std::vector<size_t>& samples,
                               const std::vector<size_t>& features, size_t minLeafSize,
                               const std::vector<size_t>& rowCounts,
                               std::vector<CategorySideScores>& out);
