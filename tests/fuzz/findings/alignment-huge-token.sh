#!/usr/bin/env bash
# An alignment file of one 300 MB token under a 400 MB address-space limit.
# Prints each command's status and standard error; exits 1 unless both end
# with status 1 and a "Not enough memory?" message.
set -u
cli=${1:-build/tavro-cli}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'a b\nb c\n' >"$dir/n1.txt"
printf 'w x\nx y\ny z\nz v\n' >"$dir/n2.txt"
head -c 300000000 /dev/zero | tr '\0' 'a' >"$dir/huge.txt"
echo huge.txt >"$dir/list.txt"
mkdir "$dir/out"
bad=0
for args in "score --net1 $dir/n1.txt --net2 $dir/n2.txt --alignment $dir/huge.txt" \
            "align --net1 $dir/n1.txt --net2 $dir/n2.txt --out-dir $dir/out --prefix r \
             --pop-size 4 --generations 1 --seed 1 --quiet --init-pop $dir/list.txt"; do
  err=$( (ulimit -v 400000; exec "$cli" $args) 2>&1 >/dev/null)
  status=$?
  echo "status $status: $err"
  if [ "$status" != 1 ] || [[ "$err" != *"Not enough memory?" ]]; then bad=1; fi
done
exit $bad
