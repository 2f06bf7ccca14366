# SPDX-License-Identifier: Apache-2.0
# The package checks of scripts/test (sourced after scripts/lib.sh):
#   package_stage DIR JOBS   the package stage: a release build for /usr in
#                            DIR, installed to a staging prefix and packaged
#                            as .debs; consumers built against both
#   armhf_packages DIR       the armhf stage's packages, from its build DIR
# Consumers: tests/package (CMake find_package) and plain cc with pkg-config,
# each program linked shared and static, and run. The installed tool runs
# with no environment at all from the staging prefix, from the unpacked
# packages and after README's install to /usr/local.

ECPKI_DEB_PACKAGES=(libecpki1 libecpki-ext1 libecpki-softdevice1 libecpki-dev libecpki-softdevice-dev)

ensure_packaging_tools() {
  ensure_packages dpkg-dev file pkg-config
}

# The version of the project, from the top-level CMakeLists.txt.
project_version() {
  sed -n 's/^project(ecpki VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

fail() { echo "package check failed: $*" >&2; return 1; }

# The shared program must need all three libraries, the static one none.
check_linkage() {
  local readelf=$1 shared=$2 static=$3 lib needed
  needed=$("$readelf" -d "$shared" | grep NEEDED || true)
  for lib in libecpki.so.1 libecpki_ext.so.1 libecpki_softdevice.so.1; do
    [[ $needed == *"[$lib]"* ]] || fail "$shared does not need $lib" || return 1
  done
  needed=$("$readelf" -d "$static" | grep NEEDED || true)
  if [[ $needed == *"[libecpki"* ]]; then
    fail "$static needs a shared ecpki library"
  fi
}

# Builds tests/package with CMake against the installation at $1 (a prefix)
# into $2, and runs its programs ($3: the emulator, if any, as one word list).
cmake_consumer() {
  local prefix=$1 out=$2 toolchain=$3 readelf=$4
  shift 4
  local emulator=("$@")
  local args=(-S tests/package -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH="$prefix" -DECPKI_DEMO_SOURCE="$PWD/examples/demo.c")
  [ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  rm -rf "$out"
  cmake "${args[@]}" >"$out.log" 2>&1 || { cat "$out.log"; fail "CMake consumer: configure"; return 1; }
  cmake --build "$out" >>"$out.log" 2>&1 || { cat "$out.log"; fail "CMake consumer: build"; return 1; }
  check_linkage "$readelf" "$out/consumer_shared" "$out/consumer_static" || return 1
  check_linkage "$readelf" "$out/demo_shared" "$out/demo_static" || return 1
  run_programs "$out" "${emulator[@]}"
}

# Builds the consumer and the example with cc and pkg-config against the
# installation whose .pc files are in $1 (under the root $2, when the files
# name / rather than where they lie), shared and fully static, into $3.
pkgconfig_consumer() {
  local pcdir=$1 root=$2 out=$3
  local multiarch
  multiarch=$(gcc -print-multiarch)
  rm -rf "$out" && mkdir -p "$out"
  local env=(env PKG_CONFIG_LIBDIR="$pcdir:/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig" PKG_CONFIG_PATH=)
  [ -n "$root" ] && env+=(PKG_CONFIG_SYSROOT_DIR="$root")
  local version libdir=${pcdir%/pkgconfig}
  version=$("${env[@]}" pkg-config --modversion ecpki)
  [ "$version" = "$(project_version)" ] || fail "ecpki.pc gives version '$version'" || return 1
  local mods=(ecpki-ext ecpki-softdevice) src name
  for src in tests/package/consumer.c examples/demo.c; do
    name=$(basename "$src" .c)
    # shellcheck disable=SC2046
    cc -Wall -Wextra -Werror -DEXPECTED_VERSION="\"$version\"" -o "$out/${name}_shared" "$src" \
      $("${env[@]}" pkg-config --cflags --libs "${mods[@]}") -Wl,-rpath,"$libdir" \
      >>"$out/build.log" 2>&1 || { cat "$out/build.log"; fail "pkg-config consumer: $name shared"; return 1; }
    # Static: ecpki's archives (-l:libNAME.a) and everything they need from
    # Libs.private and Requires.private (libcrypto, the C++ runtime), the
    # system's libraries shared, as README shows.
    # shellcheck disable=SC2046
    cc -Wall -Wextra -Werror -DEXPECTED_VERSION="\"$version\"" -o "$out/${name}_static" "$src" \
      $("${env[@]}" pkg-config --static --cflags "${mods[@]}") \
      $("${env[@]}" pkg-config --static --libs "${mods[@]}" | sed 's/-l\(ecpki[a-z_]*\)/-l:lib\1.a/g') \
      >>"$out/build.log" 2>&1 || { cat "$out/build.log"; fail "pkg-config consumer: $name static"; return 1; }
  done
  check_linkage readelf "$out/consumer_shared" "$out/consumer_static" || return 1
  check_linkage readelf "$out/demo_shared" "$out/demo_static" || return 1
  run_programs "$out"
}

# Runs consumer_{shared,static} and demo_{shared,static} in $1 (through an
# emulator given after it).
run_programs() {
  local dir=$1 p
  shift
  for p in consumer_shared consumer_static demo_shared demo_static; do
    ECPKI_DEMO_PASSWORD=package-stage "$@" "$dir/$p" "$dir/$p-out" >"$dir/$p.log" 2>&1 ||
      { cat "$dir/$p.log"; fail "$dir/$p exits non-zero"; return 1; }
  done
  printf '  %s: consumer and demo, shared and static: ok\n' "$dir"
}

# Runs the ecpki tool installed under the prefix $1 with no environment at
# all (env -i), as a shell finds it after an install: it must take the
# libraries of its own prefix (by its RUNPATH), which ldd shows.
check_installed_tool() {
  local prefix=$1 tool=$1/bin/ecpki version lib path
  [ -x "$tool" ] || fail "no $tool" || return 1
  version=$(env -i "$tool" --version 2>&1) || fail "env -i $tool --version: $version" || return 1
  [ "$version" = "$(project_version)" ] || fail "$tool --version says '$version'" || return 1
  prefix=$(realpath "$prefix")
  for lib in libecpki.so.1 libecpki_ext.so.1 libecpki_softdevice.so.1; do
    path=$(env -i ldd "$tool" | sed -n "s|^[[:space:]]*$lib => \(.*\) (0x.*|\1|p")
    [ -n "$path" ] && path=$(realpath -m "$path")
    [[ $path == "$prefix"/* ]] || fail "$tool takes $lib from '${path:-nowhere}', not from $prefix" || return 1
  done
  printf '  env -i %s --version: %s, libraries from %s\n' "$tool" "$version" "$prefix"
}

# README's install on a machine: a build configured with the default prefix
# in $1, `cmake --install` to /usr/local, then `ldconfig`. The tool must run
# at once (its RUNPATH), and a program linked against the libraries without
# a run path once ldconfig has run. It needs root and a private mount
# namespace (unshare): there /usr/local and /etc are overlays whose writable
# layers are a throwaway tmpfs, so the machine's own are never written.
# Elsewhere it says so and leaves it to the staging prefix's check.
usr_local_check() {
  local dir=$1 jobs=$2
  if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "  /usr/local: not checked here (needs root and unshare -m); the tool's RUNPATH was checked from the staging prefix"
    return 0
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DECPKI_BUILD_TESTS=OFF -DECPKI_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; fail "build for /usr/local"; return 1; }
  local scratch
  scratch=$(mktemp -d)
  local rc=0
  unshare -m --propagation private bash -euo pipefail -c \
    "$(declare -f fail project_version check_installed_tool usr_local_inside); usr_local_inside \"\$@\"" \
    usr-local "$dir" "$scratch" || rc=$?
  rm -rf "$scratch"
  return "$rc"
}

# The namespace's part of usr_local_check: $1 the build, $2 scratch room.
usr_local_inside() {
  local dir=$1 scratch=$2 d
  # A tmpfs holds the overlays' writable layers whatever filesystem the
  # scratch folder is on (an overlay cannot stack on another).
  mount -t tmpfs tmpfs "$scratch"
  for d in usr-local etc; do mkdir -p "$scratch/$d-upper" "$scratch/$d-work"; done
  mount -t overlay overlay -o "lowerdir=/usr/local,upperdir=$scratch/usr-local-upper,workdir=$scratch/usr-local-work" /usr/local
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/etc-upper,workdir=$scratch/etc-work" /etc
  cmake --install "$dir" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install to /usr/local"; return 1; }
  [ -f /usr/local/lib/libecpki.so.1 ] || fail "cmake --install put no libecpki.so.1 in /usr/local/lib" || return 1
  check_installed_tool /usr/local || return 1
  # README's plain compiler line, with the prefix /usr/local: no run path.
  cc -Wall -Wextra -Werror -DEXPECTED_VERSION="\"$(project_version)\"" -o "$scratch/consumer" \
    tests/package/consumer.c -I/usr/local/include/ecpki -L/usr/local/lib -lecpki_ext -lecpki -lecpki_softdevice ||
    fail "consumer against /usr/local" || return 1
  ldconfig
  env -i "$scratch/consumer" || fail "a program linked against /usr/local does not run after ldconfig" || return 1
  echo "  /usr/local: installed; the tool runs at once, a program without a run path after ldconfig"
}

# Checks the .debs in $1 for the Debian architecture $2 with dpkg-deb:
# names, version, architecture, dependencies, the licence, the library
# SONAMEs against the package names, and the shlibs files.
check_debs() {
  local dir=$1 arch=$2 readelf=$3
  local version release=1 name deb field
  version=$(project_version)
  local names=("${ECPKI_DEB_PACKAGES[@]}")
  [ -f "$dir/ecpki_${version}-${release}_${arch}.deb" ] && names+=(ecpki)
  local scratch=$dir/inspect
  rm -rf "$scratch" && mkdir -p "$scratch"
  for name in "${names[@]}"; do
    deb=$dir/${name}_${version}-${release}_${arch}.deb
    [ -f "$deb" ] || fail "no $deb" || return 1
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: Package" || return 1
    [ "$(dpkg-deb -f "$deb" Version)" = "$version-$release" ] || fail "$deb: Version" || return 1
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture" || return 1
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    local want=() refuse=()
    case $name in
      libecpki1) want=("libc6 (>= ") refuse=(libssl libstdc++ libecpki) ;;
      libecpki-ext1) want=("libecpki1 (>= $version)" "libc6 (>= ") refuse=(libssl libstdc++) ;;
      libecpki-softdevice1) want=("libssl3 (>= " "libstdc++6 (>= " "libc6 (>= ") refuse=(libecpki) ;;
      libecpki-dev) want=("libecpki1 (= $version-$release)" "libecpki-ext1 (= $version-$release)") refuse=(libssl) ;;
      libecpki-softdevice-dev)
        want=("libecpki-softdevice1 (= $version-$release)" "libecpki-dev (= $version-$release)" "libssl-dev") ;;
      ecpki) want=("libecpki1 (>= $version)" "libecpki-ext1 (>= $version)" "libecpki-softdevice1 (>= $version)"
                   "libsqlite3-0 (>= " "libc6 (>= ") ;;
    esac
    for field in "${want[@]}"; do
      [[ $depends == *"$field"* ]] || fail "$name: Depends '$depends' lacks '$field'" || return 1
    done
    for field in "${refuse[@]}"; do
      [[ $depends != *"$field"* ]] || fail "$name: Depends '$depends' names $field" || return 1
    done
    # The licence, where Debian keeps it.
    # (Whole outputs are read into variables: a grep -q that stops reading
    # would fail the pipe under pipefail.)
    local copyright
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$name/copyright" 2>/dev/null || true)
    [[ $'\n'$copyright == *$'\nLicense: Apache-2.0'* ]] ||
      fail "$name: no Apache-2.0 usr/share/doc/$name/copyright" || return 1
    # Each shared library: its SONAME gives the package's name (libfoo_bar.so.1
    # is libfoo-bar1), and the shlibs file maps it to this package.
    rm -rf "${scratch:?}/$name" && dpkg-deb -x "$deb" "$scratch/$name"
    local lib soname expected count=0
    while IFS= read -r lib; do
      soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ -n "$soname" ] || fail "$lib has no SONAME" || return 1
      [ "$soname" = "${lib##*/}" ] || fail "$name ships $soname as ${lib##*/}" || return 1
      expected=$(echo "$soname" | sed 's/\.so\.\([0-9]*\)$/\1/; s/_/-/g')
      [ "$expected" = "$name" ] || fail "$name ships $soname (package $expected)" || return 1
      [ "$(dpkg-deb -I "$deb" shlibs)" = "${soname%%.so.*} ${soname##*.so.} $name (>= $version-$release)" ] ||
        fail "$name: shlibs lacks $soname" || return 1
      count=$((count + 1))
    done < <(find "$scratch/$name" -type l -name '*.so.[0-9]*' ! -name '*.so.*.*')
    case $name in
      libecpki1|libecpki-ext1|libecpki-softdevice1) [ "$count" -eq 1 ] || fail "$name: $count libraries" || return 1 ;;
      *) [ "$count" -eq 0 ] || fail "$name: ships a runtime library" || return 1 ;;
    esac
  done
  [ -f "$scratch/libecpki-dev/usr/include/ecpki/ecpki.h" ] && [ -f "$scratch/libecpki-dev/usr/include/ecpki/ecpki_device.h" ] ||
    fail "libecpki-dev lacks the headers" || return 1
  printf '  %s: %s for %s: names, version, dependencies, licence, SONAMEs, shlibs: ok\n' \
    "$dir" "${names[*]}" "$arch"
}

package_stage() {
  local dir=$1 jobs=$2
  ensure_packaging_tools
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ -f "$dir/CMakeCache.txt" ]; then
    # The release stage's build: what was tested is what gets packaged, and
    # a machine with few cores builds it once.
    stage "package: the build in $dir, for /usr"
    cmake -S . -B "$dir" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
  else
    stage "package: configure and build for /usr"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DECPKI_BUILD_TESTS=OFF -DECPKI_BUILD_EXAMPLES=OFF >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"

  stage "package: install to a fresh staging prefix, run the tool, build consumers against it"
  local prefix=$dir/staging multiarch
  multiarch=$(gcc -print-multiarch)
  rm -rf "$prefix"
  cmake --install "$dir" --prefix "$prefix" >/dev/null
  check_installed_tool "$prefix"
  cmake_consumer "$prefix" "$dir/consumer-staging-cmake" "" readelf
  pkgconfig_consumer "$prefix/lib/$multiarch/pkgconfig" "" "$dir/consumer-staging-pc"

  stage "package: Debian packages"
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; fail "cpack -G DEB"; return 1; }
  local arch
  arch=$(dpkg --print-architecture)
  check_debs "$dir/packages" "$arch" readelf

  stage "package: consumers against the packages unpacked in a scratch root"
  local root=$dir/deb-root deb
  rm -rf "$root" && mkdir -p "$root"
  for deb in "$dir"/packages/*.deb; do dpkg -x "$deb" "$root"; done
  cmake_consumer "$root/usr" "$dir/consumer-deb-cmake" "" readelf
  pkgconfig_consumer "$root/usr/lib/$multiarch/pkgconfig" "$root" "$dir/consumer-deb-pc"
  check_installed_tool "$root/usr"

  stage "package: README's install to /usr/local, then ldconfig"
  usr_local_check "$(dirname "$dir")/usr-local" "$jobs"
}

# The armhf stage's packages from its build in $1 (configured for /usr by
# the armhf preset), checked with the cross readelf, and the CMake consumer
# cross-built against them and run under qemu-arm.
armhf_packages() {
  local dir=$1
  ensure_packaging_tools
  # dpkg-shlibdeps resolves the C++ runtime in the armhf multiarch paths.
  ensure_packages libstdc++6:armhf
  dir=$(cd "$dir" && pwd)
  stage "armhf: Debian packages"
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log"; fail "cpack -G DEB"; return 1; }
  check_debs "$dir/packages" armhf arm-linux-gnueabihf-readelf
  local root=$dir/deb-root deb
  rm -rf "$root" && mkdir -p "$root"
  for deb in "$dir"/packages/*.deb; do dpkg -x "$deb" "$root"; done
  cmake_consumer "$root/usr" "$dir/consumer-deb-cmake" "$PWD/cmake/toolchains/armhf.cmake" \
    arm-linux-gnueabihf-readelf qemu-arm -L /usr/arm-linux-gnueabihf \
    -E LD_LIBRARY_PATH="/usr/arm-linux-gnueabihf/lib:$root/usr/lib/arm-linux-gnueabihf"
}
