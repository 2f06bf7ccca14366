# Shared by the scripts: installing missing Debian packages and stage headers.

stage() { printf '\n==== %s ====\n' "$*"; }

# Installs, with apt-get, those of the given packages that are not installed.
# Runs apt-get as root, or through sudo otherwise.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  stage "installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Enables a foreign Debian architecture (e.g. armhf) for multiarch packages.
# ensure_packages refreshes the package lists afterwards, since the packages
# of a newly added architecture are then missing.
ensure_foreign_arch() {
  local arch=$1
  [ "$(dpkg --print-architecture)" = "$arch" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$arch" && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  stage "enabling the $arch architecture"
  "${sudo[@]}" dpkg --add-architecture "$arch"
}

# What cross-building for 32-bit ARM and running its tests under qemu-arm
# need: the cross compilers, the emulator, and the target's libcrypto and
# GoogleTest from Debian's armhf multiarch packages.
ensure_armhf_toolchain() {
  ensure_foreign_arch armhf
  ensure_packages g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user \
    libssl-dev:armhf libgtest-dev:armhf
}
