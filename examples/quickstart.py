"""Bin one feature of a real dataset against its class labels and print the bins.

The data is scikit-learn's bundled breast-cancer set (569 tumours, malignant or benign). A few
measurements are blanked out to show the bin that collects missing values.
"""
import numpy as np
from sklearn.datasets import load_breast_cancer

import Binora

data = load_breast_cancer()
feature = list(data.feature_names).index("mean radius")
X = data.data.astype(np.float32)
y = data.target.astype(np.uint64)  # 0 malignant, 1 benign
rng = np.random.default_rng(0)
X[rng.choice(len(X), size=12, replace=False), feature] = np.nan

binner = Binora.UnivariateClassificationDiscretizer("gini")
binner.Train(X, np.array([feature], np.uint64), y, numClasses=2, minLeafSize=20, maxLeafNodes=6)

samples = binner.getInSampleDiscretizations()
weights = binner.getLeafNodeWeights()
predictions = binner.getBinPredictions()
values = X[:, feature]

# A bin's interval runs up to the midpoint between its largest training value and the next
# bin's smallest one, which is where routing of new values switches bins.
uppers = [0.5 * values[samples[b]].max() + 0.5 * values[samples[b + 1]].min()
          for b in range(binner.numLeaves - 1)] + [np.inf]

print(f"'{data.feature_names[feature]}' against {' / '.join(data.target_names)}: "
      f"{binner.numLeaves} bins and a bin for missing values\n")
print(f"{'bin':>3}  {'interval':<18} {'samples':>7} {'weight':>7} "
      f"{'malignant':>9} {'benign':>7}  prediction")
lower = -np.inf
for b in range(binner.numLeaves + 1):
    members = samples[b]
    shares = np.bincount(y[members].astype(np.int64), minlength=2) / max(len(members), 1)
    if b < binner.numLeaves:
        interval = f"({lower:.3g}, {uppers[b]:.3g}]"
        prediction = data.target_names[predictions[b]]
        lower = uppers[b]
    else:
        interval, prediction = "missing", "-"
    print(f"{b:>3}  {interval:<18} {len(members):>7} {weights[b]:>7.1f} "
          f"{shares[0]:>9.0%} {shares[1]:>7.0%}  {prediction}")

new_radii = np.array([[9.5], [14.0], [21.0], [np.nan]], np.float32)
new_X = np.zeros((4, X.shape[1]), np.float32)
new_X[:, feature] = new_radii[:, 0]
print("\nnew radii", new_radii.ravel().tolist(), "-> bins", binner.transform(new_X).tolist())
