"""Sphinx configuration of binora's documentation site (built by scripts/docs.sh)."""

import contextlib
import importlib
import io
import os
import warnings
from pathlib import Path

from docutils import nodes
from sphinx.util.docutils import SphinxDirective

ROOT = Path(__file__).resolve().parents[1]
# Sphinx would import the module Binora from its stub file, which lacks the docstrings, and the
# gallery's examples would then get the stub too.
os.environ["SPHINX_AUTODOC_IGNORE_NATIVE_MODULE_TYPE_STUBS"] = "1"

project = "binora"
author = "the Binora developers"
copyright = "the Binora developers"
release = version = "0.1.0"

extensions = ["sphinx.ext.autodoc", "numpydoc", "sphinx_gallery.gen_gallery"]
html_theme = "pydata_sphinx_theme"
html_title = "binora"
html_theme_options = {"navigation_with_keys": False, "show_prev_next": False}
exclude_patterns = ["_build"]

# Class pages list their methods through autodoc's :members:, not through numpydoc's tables.
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
autodoc_member_order = "bysource"

sphinx_gallery_conf = {
    "examples_dirs": str(ROOT / "examples"),
    "gallery_dirs": "gallery",
    # Every example runs, and its figures are shown under it.
    "filename_pattern": r"\.py$",
    "download_all_examples": False,
    "remove_config_comments": True,
    "matplotlib_animations": False,
    "abort_on_example_error": True,
}


class PackageApi(SphinxDirective):
    """``.. package-api:: binora`` documents every name of the module's ``__all__`` (or, for a
    module without one, every public name), so that a new public name appears by itself."""

    required_arguments = 1

    def run(self):
        module = importlib.import_module(self.arguments[0])
        names = getattr(module, "__all__", None) or [
            name for name in vars(module) if not name.startswith("_")]
        lines = []
        for name in names:
            value = getattr(module, name)
            kind = "autoclass" if isinstance(value, type) else "autofunction"
            lines += [name, "~" * len(name), "", f".. {kind}:: {module.__name__}.{name}"]
            if isinstance(value, type) and not issubclass(value, Warning):
                lines.append("   :members:")
            lines.append("")
        return self.parse_text_to_nodes("\n".join(lines), allow_section_headings=True)


class RunPython(SphinxDirective):
    """``.. run-python::`` shows its code, runs it when the site is built and shows what it
    printed, so the guide's output is always the current package's. The blocks of one page
    share their names, in order (Sphinx clears temp_data after each page)."""

    has_content = True

    def run(self):
        code = "\n".join(self.content)
        namespace = self.env.temp_data.setdefault("run_python_namespace", {})
        printed = io.StringIO()
        # A warning of the guide's code is an error of the site, like Sphinx's own.
        with contextlib.redirect_stdout(printed), warnings.catch_warnings():
            warnings.simplefilter("error")
            exec(compile(code, self.env.docname, "exec"), namespace)
        shown = [nodes.literal_block(code, code, language="python")]
        if printed.getvalue():
            text = printed.getvalue().rstrip("\n")
            shown.append(nodes.literal_block(text, text, language="text"))
        return shown


def skip_foreign_member(app, what, name, obj, skip, options):
    """Leave out members that scikit-learn adds to every estimator class (set_fit_request and
    the like): their docstrings belong to scikit-learn's site."""
    module = getattr(obj, "__module__", None)
    if what == "class" and module and not module.startswith(("binora", "Binora")):
        return True
    return None


def setup(app):
    app.connect("autodoc-skip-member", skip_foreign_member)
    app.add_directive("package-api", PackageApi)
    app.add_directive("run-python", RunPython)

