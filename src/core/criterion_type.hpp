// The impurity measure a discretizer grows its tree by, as the Python classes name it.
#pragma once

// Classification accepts Entropy and Gini, regression SquaredError and AbsoluteError; no measure
// has value 3. Code that acts on a measure resolves it once with an exhaustive switch (no
// default), so that a new measure is flagged wherever it must be handled.
enum class CriterionType : int {
  Entropy = 0,        // entropy in bits of the class weights
  Gini = 1,           // Gini impurity of the class weights
  SquaredError = 2,   // weighted variance of the targets
  AbsoluteError = 4,  // weighted mean absolute deviation from the weighted median
};
