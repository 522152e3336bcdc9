"""binora's public docstrings are valid numpydoc (so Sphinx renders every section), and their
examples run."""

import doctest

import pytest

numpydoc_validate = pytest.importorskip("numpydoc.validate")

import binora  # noqa: E402

OWN_METHODS = {
    "TreeBinner": ["fit", "transform", "get_feature_names_out", "binning_table", "summary",
                   "plot", "to_dict", "from_dict", "analysis", "stability", "plot_stability",
                   "to_sql"],
    "Scorecard": ["fit", "score", "decision_function", "predict_proba", "predict",
                  "points_table", "stability", "plot_stability", "to_sql"],
    "IVSelector": ["fit", "transform"],
}
# Methods may go without an extended summary, See Also and Examples; returns are named, as in
# scikit-learn ("self : TreeBinner").
METHOD_EXEMPT = {"ES01", "SA01", "EX01", "RT02"}
CLASS_EXEMPT = {"RT02"}
# A warning class needs no See Also or Examples.
WARNING_EXEMPT = {"SA01", "EX01"}

OBJECTS = ([(f"binora.{cls}", CLASS_EXEMPT) for cls in OWN_METHODS]
           + [(f"binora.{cls}.{name}", METHOD_EXEMPT)
              for cls, names in OWN_METHODS.items() for name in names]
           + [(f"binora.{name}", WARNING_EXEMPT) for name in binora.__all__
              if name.endswith("Warning")])


@pytest.mark.parametrize("name, exempt", OBJECTS, ids=[name for name, _ in OBJECTS])
def test_docstring_is_valid_numpydoc(name, exempt):
    errors = [f"{code}: {message}" for code, message in numpydoc_validate.validate(name)["errors"]
              if code not in exempt]
    assert not errors, "\n".join(errors)


def test_docstring_examples_run():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    tests = [t for cls in OWN_METHODS
             for t in finder.find(getattr(binora, cls), cls) if t.examples]
    assert len({t.name.split(".")[0] for t in tests}) == len(OWN_METHODS)
    for test in tests:
        runner.run(test)
    assert runner.failures == 0


@pytest.mark.parametrize("name", [name for name, _ in OBJECTS])
def test_docstring_renders_without_docutils_errors(name):
    # What Sphinx would render, less what only Sphinx knows (the See Also directive and roles):
    # a name ending in "_" in running text, for one, is a broken reference to docutils.
    import io

    import docutils.core
    from numpydoc.docscrape_sphinx import get_doc_object

    obj = binora
    for part in name.split(".")[1:]:
        obj = getattr(obj, part)
    rst = str(get_doc_object(obj, config={"show_class_members": False}))
    stream = io.StringIO()
    docutils.core.publish_doctree(rst, settings_overrides={
        "report_level": 2, "halt_level": 5, "warning_stream": stream})
    problems = [line for line in stream.getvalue().splitlines()
                if "(ERROR" in line or "(WARNING" in line or "(SEVERE" in line]
    problems = [p for p in problems
                if 'directive type "seealso"' not in p and "interpreted text role" not in p]
    assert not problems, "\n".join(problems)
