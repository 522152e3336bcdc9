# Sourced by the scripts that need a given CPython: find_python 3.13 prints the path of a working
# interpreter of that version (python3.13 on the PATH, else pyenv's newest 3.13), or fails.

# An interpreter counts only if it runs and reports the wanted version: pyenv's shims exist on
# the PATH even when they refuse to run.
is_python_version() {
  local version=$1
  shift
  [ -n "$1" ] && "$@" -c "import sys; sys.exit('%d.%d' % sys.version_info[:2] != '$version')" >/dev/null 2>&1
}

find_python() {
  local wanted=$1
  if is_python_version "$wanted" "python$wanted"; then
    command -v "python$wanted"
    return
  fi
  if command -v pyenv >/dev/null 2>&1; then
    local version prefix
    version=$(pyenv latest "$wanted" 2>/dev/null || true)
    [ -n "$version" ] || return 1
    prefix=$(pyenv prefix "$version" 2>/dev/null || true)
    if is_python_version "$wanted" "$prefix/bin/python$wanted"; then
      echo "$prefix/bin/python$wanted"
      return
    fi
    if PYENV_VERSION=$version is_python_version "$wanted" "python$wanted"; then
      # The shim runs only with the version selected; resolve it to the real interpreter.
      PYENV_VERSION=$version "python$wanted" -c 'import sys; print(sys.executable)'
      return
    fi
  fi
  return 1
}
