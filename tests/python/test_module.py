import glob
import os
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pytest

import Binora

CLASSES = ["UnivariateClassificationDiscretizer", "UnivariateRegressionDiscretizer",
           "CategoricalClassificationDiscretizer", "CategoricalRegressionDiscretizer"]
UNTRAINED = "Cannot use discretizer outputs without first training it"
MEMBERS = ["__init__", "Train", "getLeafNodeWeights", "transform", "getInSampleDiscretizations",
           "getBinPredictions", "numLeaves"]


def test_module_holds_the_four_classes_in_order():
    assert [name for name in vars(Binora) if not name.startswith("_")] == CLASSES


@pytest.mark.parametrize("name", CLASSES)
def test_members_and_signatures(name):
    cls = getattr(Binora, name)
    assert [m for m in vars(cls) if m in MEMBERS] == MEMBERS
    classification = "Classification" in name
    doc = cls.Train.__doc__
    assert "X: numpy.ndarray[numpy.float32], features: numpy.ndarray[numpy.uint64]" in doc
    assert ("numClasses: int" in doc) == classification
    assert f"y: numpy.ndarray[numpy.{'uint64' if classification else 'float32'}]" in doc
    assert ("minLeafSize: int = 1, minGainSplit: float = 1e-07, maxDepth: int = 0, "
            "maxLeafNodes: int = 0, sample_weight: object = None") in doc
    default = "'gini'" if classification else "'squared_error'"
    assert f"criterion: str = {default}" in cls.__init__.__doc__
    assert cls().numLeaves == 0


@pytest.mark.parametrize("name", CLASSES)
def test_untrained_instance(name):
    d = getattr(Binora, name)()
    assert d.numLeaves == 0
    for call in (d.getBinPredictions, d.getLeafNodeWeights, d.getInSampleDiscretizations,
                 lambda: d.transform(np.zeros((2, 2), np.float32))):
        with pytest.raises(RuntimeError, match=UNTRAINED):
            call()
    with pytest.raises(ValueError, match="X must be a 2D numpy array"):
        d.transform(np.zeros(2, np.float32))
    d.numLeaves = 5
    assert d.numLeaves == 5
    with pytest.raises(RuntimeError, match=UNTRAINED):
        d.getBinPredictions()
    with pytest.raises(TypeError):
        d.numLeaves = -1
    with pytest.raises(TypeError):
        pickle.dumps(d)


def _other_pythons():
    """Interpreters of other minor versions than the one running the tests, 3.11 first."""
    candidates = [shutil.which(f"python3.{minor}") for minor in [11, *range(8, 20)]]
    candidates += sorted(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")))
    for candidate in filter(None, candidates):
        probe = subprocess.run([candidate, "-c", "import sys; print(sys.version_info[1])"],
                               capture_output=True, text=True)
        if probe.returncode == 0 and int(probe.stdout) != sys.version_info.minor:
            yield candidate


def test_import_under_another_python_version_fails_clearly(tmp_path):
    # An untagged file name lets any interpreter load the library and run its version check.
    shutil.copy(Binora.__file__, tmp_path / "Binora.so")
    compiled = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert compiled == "3.12"
    for other in _other_pythons():
        result = subprocess.run([other, "-c", "import Binora"], cwd=tmp_path,
                                capture_output=True, text=True)
        assert result.returncode != 0
        if "undefined symbol" in result.stderr:
            continue  # this interpreter's C API differs too much to even load the library
        assert (f"ImportError: Python version mismatch: module was compiled for Python "
                f"{compiled}, but the interpreter version is incompatible: ") in result.stderr
        return
    pytest.skip("no interpreter of another minor version that can load the library")
