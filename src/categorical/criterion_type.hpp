// The impurity measure a categorical discretizer grows its chain by.
#pragma once

// Carried by the categorical discretizers and copied into their splitters. Classification
// accepts Entropy and Gini, regression SquaredError and AbsoluteError; no measure has value 3.
enum class CriterionType : int {
  Entropy = 0,        // entropy in bits of the class weights
  Gini = 1,           // Gini impurity of the class weights
  SquaredError = 2,   // weighted variance of the targets
  AbsoluteError = 4,  // weighted mean absolute deviation from the weighted median
};
