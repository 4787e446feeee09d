# Lists the tree's own files (NUL-separated, paths from its top), in a clone
# (tracked and new files that git does not ignore) and in a source export
# without git (every file but build folders, installed npm peers and caches).
# Sourced, not run: tandro_source_files ROOT [FOLDER ...]
tandro_source_files() {
  local root=$1
  shift
  if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1 &&
    [[ $(git -C "$root" rev-parse --show-toplevel) -ef $root ]]; then
    git -C "$root" ls-files -z -co --exclude-standard -- "$@"
  else
    (cd "$root" && find "${@:-.}" \( -name .git -o -path ./build -o -path build -o -name node_modules \
      -o -name .cache -o -name __pycache__ \) -prune -o -type f -print0 | sed -z 's|^\./||')
  fi
}
