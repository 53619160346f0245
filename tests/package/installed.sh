#!/usr/bin/env bash
# Builds the .deb of a build tree with cpack, unpacks it with dpkg -x into a
# scratch root and checks what a user of the package gets: declared runtime
# dependencies, the installed files, and the installed programs giving on the
# installed examples exactly what the build's own tavro-cli gives on the
# repository's.
# Usage: installed.sh BUILD-DIR SOURCE-DIR BUILD-TAVRO-CLI
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
built_cli=$(realpath "$3")

fail() { echo "FAIL: $*" >&2; exit 1; }
need() {
  local c
  for c; do
    command -v "$c" >/dev/null || fail "$c is not installed (scripts/install-deps installs it)"
  done
}
# CPack reads the programs with file(1) before handing them to dpkg-shlibdeps.
need cpack dpkg dpkg-deb dpkg-shlibdeps file desktop-file-validate cmp

work=$(mktemp -d /tmp/tavro-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/pkg/tavro_*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log" >&2; fail "no tavro_*.deb made"; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
gui=0
[ -x "$build/tavro" ] && gui=1
libs=(libc6 libstdc++6)
[ "$gui" -eq 0 ] || libs+=(libfltk1.3)
for lib in "${libs[@]}"; do
  [[ ", $depends" == *", $lib "* || ", $depends" == *", $lib,"* || ", $depends" == *", $lib" ]] ||
    fail "Depends does not name $lib"
done

dpkg -x "$deb" "$work/root"
usr=$work/root/usr
files=(bin/tavro-cli share/man/man1/tavro-cli.1 share/doc/tavro/copyright share/doc/tavro/LICENSE
       share/tavro/examples/network1.el share/tavro/examples/init_pop.txt
       share/tavro/data/ppi/README.md share/tavro/data/ppi/SPombe.el share/doc/tavro/docs/formats.md)
[ "$gui" -eq 0 ] || files+=(bin/tavro share/man/man1/tavro.1 share/applications/tavro.desktop
                            share/icons/hicolor/scalable/apps/tavro.svg share/tavro/doc/manual.md)
for f in "${files[@]}"; do
  [ -s "$usr/$f" ] || fail "the package lacks /usr/$f"
done
for f in "$source"/data/ppi/* "$source"/examples/*; do
  rel=${f#"$source"/}
  cmp -s "$f" "$usr/share/tavro/$rel" || fail "/usr/share/tavro/$rel differs from $rel"
done
if [ "$gui" -eq 1 ]; then
  desktop-file-validate "$usr/share/applications/tavro.desktop" || fail "invalid desktop entry"
fi

cli=$usr/bin/tavro-cli
version=$("$cli" --version) || fail "tavro-cli --version failed"
[ "$version" = "$("$built_cli" --version)" ] || fail "installed version '$version' is not the build's"
[[ "$version" =~ ^tavro-cli\ [0-9]+\.[0-9]+\.[0-9]+ ]] || fail "tavro-cli --version printed '$version'"
echo "$version"
if [ "$gui" -eq 1 ]; then
  # Answered without a display.
  wversion=$(env -u DISPLAY "$usr/bin/tavro" --version) || fail "tavro --version failed"
  [ "$wversion" = "tavro ${version#tavro-cli }" ] || fail "tavro --version printed '$wversion'"
fi

# The installed programs on the installed examples, from an unrelated folder,
# against the build's program on the repository's examples.
ex=$usr/share/tavro/examples
cd "$work"
"$cli" score --net1 "$ex/network1.el" --net2 "$ex/network2.gw" --alignment "$ex/true_alignment.txt" \
  --conserved installed.sif | sed "s|$ex/||" >installed-score.txt || fail "installed score failed"
"$built_cli" score --net1 "$source/examples/network1.el" --net2 "$source/examples/network2.gw" \
  --alignment "$source/examples/true_alignment.txt" --conserved built.sif |
  sed "s|$source/examples/||" >built-score.txt
grep -q '^S3_score ' installed-score.txt || fail "score printed no S3: $(cat installed-score.txt)"
cmp -s installed-score.txt built-score.txt || fail "scores differ: $(diff installed-score.txt built-score.txt)"
cmp -s installed.sif built.sif || fail "conserved subgraphs differ"

align() {  # align CLI EXAMPLES-DIR OUT-DIR
  mkdir -p "$3"
  "$1" align --net1 "$2/network1.el" --net2 "$2/network2.el" --out-dir "$3" --prefix ex \
    --node-sim "$2/example.sim.csv" --alpha 0.8 --init-pop "$2/init_pop.txt" \
    --pop-size 60 --generations 30 --threads 2 --seed 11 --quiet >"$3.log" 2>&1 ||
    { cat "$3.log" >&2; fail "align with $1 failed"; }
}
align "$cli" "$ex" installed-run
align "$built_cli" "$source/examples" built-run
for f in ex_final_alignment.txt ex_final_stats.txt ex_final_visualize.sif; do
  [ -s "installed-run/$f" ] || fail "the installed align wrote no $f"
  cmp -s "installed-run/$f" "built-run/$f" || fail "$f differs between installed and built runs"
done
# The Python module, where Debian's interpreter looks, aligns as the
# installed program does (when the build made it).
if [ -d "$build/python/tavro" ]; then
  site=$usr/lib/python3/dist-packages
  [ -f "$site/tavro/__init__.py" ] || fail "the package lacks /usr/lib/python3/dist-packages/tavro"
  [[ "$depends" == *python3* ]] || fail "Depends does not name python3"
  # Debian's interpreter, from an unrelated folder, with only the package's folder added.
  (cd "$work" && PYTHONPATH=$site /usr/bin/python3 -c "
import sys, tavro
assert tavro.__file__.startswith('$site'), tavro.__file__
ex = '$ex'
a = tavro.align(ex + '/network1.el', ex + '/network2.el', population=60, iterations=30,
                threads=2, seed=11)
a.write('python-run.txt')
") || fail "import tavro from the package failed"
  mkdir -p plain-run
  "$cli" align --net1 "$ex/network1.el" --net2 "$ex/network2.el" --out-dir plain-run --prefix ex \
    --pop-size 60 --generations 30 --threads 2 --seed 11 --quiet >/dev/null 2>&1 ||
    fail "align with the installed program failed"
  cmp -s python-run.txt plain-run/ex_final_alignment.txt ||
    fail "the installed module's alignment differs from the installed program's"
  echo "installed module: $(PYTHONPATH=$site /usr/bin/python3 -c 'import tavro; print(tavro.__file__)')"
fi
echo "PASS: installed package"
