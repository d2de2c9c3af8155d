# Shared by scripts/run and scripts/test: install what the build needs, then
# configure and build. Sourced, not run.

TOLVANEK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TOLVANEK_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libomp-dev libtbb-dev
  # installing as a desktop program: the icon, the manual pages, checks of the desktop files, the Debian package
  librsvg2-bin qt6-svg-dev qt6-translations-l10n groff-base desktop-file-utils appstream dpkg-dev file
  # tolvanek-batch experiment and report: plans (TOML), statistics (Boost.Math), SVG plots,
  # and the one-node Slurm cluster of the experiment's cluster test
  libtomlplusplus-dev libboost-dev qt6-svg-dev slurm-wlm munge
  libcsv-dev     # CSV reading of tolvanek-batch import
  python3-scipy  # ARFF files written by others, read by the import tests; bench/knn_peer.py, the float64 peer of the k-nn benchmarks
  libjemalloc-dev  # the programs' allocator: huge pages for the heap
  libhwy-dev     # Google Highway: the SIMD kernel of the k-nn filter (knn/kernel.cpp)
  zlib1g-dev     # gzip-compressed data files read by tolvanek-batch import
  ccache         # rebuilds of unchanged sources come from the cache
)
# scripts/test only: what the tests need beyond the build
TOLVANEK_TEST_PACKAGES=(
  libopenmpi-dev openmpi-bin     # the MPI module of tolvanek-batch and its runs across processes
  texlive-latex-recommended texlive-latex-base  # the report's LaTeX table compiled by pdflatex
  lintian                        # the check of the Debian package
)
# scripts/screenshot only (the picture of the window in the README)
TOLVANEK_SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)

tolvanek_install() {
  local missing=()
  local p
  for p in "${TOLVANEK_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# tolvanek_build BUILD_DIR [cmake options...]
tolvanek_build() {
  local dir="$1"
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    # Paths below the checkout's parent are hashed relative to the build
    # folder, so another clone of the same sources hits the same cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$TOLVANEK_ROOT")}"
    export CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$TOLVANEK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
