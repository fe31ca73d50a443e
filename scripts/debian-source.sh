# Fetches Debian source packages from the archives this machine's apt already
# uses, so that a mirror, a proxy or a local archive set up for apt serves
# these downloads too. Sourced by scripts/build-wxmsw and
# scripts/build-openssl-mingw.
#
# The machine's deb lines (/etc/apt/sources.list, sources.list.d/*.list and
# deb822 *.sources) are turned into deb-src lines in a private apt
# configuration with its own lists, so the machine's apt state is never
# touched. apt's other settings (proxy, authentication, trusted keys) stay the
# machine's, so every file is still checked against the archive's signed index.
#
#   debian_source_prepare WORK   writes WORK/apt and fetches the source indexes
#   debian_source_versions PKG   the versions the archives have, oldest first
#   debian_source_download PKG VERSION DIR   the source package into DIR
#
# The caller defines log (a message to stderr).

debian_source_apt_opts=()

# Prints the one-line sources of $1 with each deb line turned into deb-src.
debian_source_from_list() {
  sed -n -E \
    -e '/^[[:space:]]*deb[[:space:]]+.*cdrom:/d' \
    -e 's/^[[:space:]]*deb(-src)?([[:space:]])/deb-src\2/p' "$1"
}

# Prints the deb822 sources of $1 with each stanza's Types set to deb-src.
# Field names are case-insensitive; continuation lines and every other field
# (URIs, Suites, Components, Signed-By, Enabled) are kept as they are.
debian_source_from_deb822() {
  awk '{
    field = tolower($0)
    if (field ~ /^types:/) { print "Types: deb-src"; next }
    print
  }' "$1"
}

debian_source_prepare() {
  local work=$1 file count=0
  local apt=$work/apt
  mkdir -p "$apt/lists/partial" "$apt/sources.list.d"
  : >"$apt/sources.list"
  # Where this machine's apt keeps its sources, as apt itself resolves it.
  local main_list=/etc/apt/sources.list parts=/etc/apt/sources.list.d
  eval "$(apt-config shell main_list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
  parts=${parts%/}
  if [ -f "$main_list" ]; then
    debian_source_from_list "$main_list" >>"$apt/sources.list"
  fi
  for file in "$parts"/*.list; do
    [ -f "$file" ] || continue
    debian_source_from_list "$file" >>"$apt/sources.list"
  done
  sort -u -o "$apt/sources.list" "$apt/sources.list"
  count=$(grep -c . "$apt/sources.list" || true)
  for file in "$parts"/*.sources; do
    [ -f "$file" ] || continue
    debian_source_from_deb822 "$file" >"$apt/sources.list.d/$(basename "$file")"
    count=$((count + 1))
  done
  if [ "$count" -eq 0 ]; then
    log "this machine's apt has no deb sources ($main_list, $parts)"
    return 1
  fi

  debian_source_apt_opts=(
    -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o APT::Get::List-Cleanup=0
  )
  # The cache usually lies in a home folder that apt's unprivileged download
  # user cannot reach; the files are still checked against the signed index.
  if [ "$(id -u)" -eq 0 ]; then
    debian_source_apt_opts+=(-o APT::Sandbox::User=root)
  fi
  log "fetching the source indexes of this machine's apt sources"
  # An archive that publishes no sources (a third-party repository) fails its
  # part of the update; that only matters if the package is then not found,
  # so the messages are kept for that case.
  apt-get "${debian_source_apt_opts[@]}" -qq update >"$apt/update.log" 2>&1 || true
}

debian_source_versions() {
  apt-cache "${debian_source_apt_opts[@]}" showsrc "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -uV
}

# Explains a package that no source index offers: the update's messages.
debian_source_missing() {
  local work=$1 what=$2
  log "no archive in this machine's apt sources offers $what"
  if [ -s "$work/apt/update.log" ]; then
    log "the source index update said:"
    sed 's/^/  /' "$work/apt/update.log" >&2
  fi
}

debian_source_download() {
  local package=$1 version=$2 dir=$3
  mkdir -p "$dir"
  (cd "$dir" && apt-get "${debian_source_apt_opts[@]}" -qq source --download-only \
    "$package=$version" >&2)
}
