#!/usr/bin/env bash
# Usage: ladder.sh MODE TAVRO-CLI TAVRO-MPI MPIRUN DATA-DIR
# MODE: same-search | refusals | interrupt-and-resume | rank-dies
# Ends with "N passed, M failed"; exit status 1 when anything failed.
set -u
mode=$1 cli=$2 mpi=$3 mpirun=$4 data=$5
source "$(cd "$(dirname "$0")" && pwd)/../tally.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-mpi-XXXXXX")
launched=""
cleanup() {
  # Only what this script started, by its process id.
  if [ -n "$launched" ] && kill -0 "$launched" 2>/dev/null; then
    kill -KILL "$launched" 2>/dev/null
    wait "$launched" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

launch=("$mpirun" --oversubscribe --bind-to none)
[ "$(id -u)" = 0 ] && launch+=(--allow-run-as-root)
# mpirun answers a SIGINT or SIGTERM with SIGCONT to every rank, SIGTERM
# odls_base_sigkill_timeout seconds later and SIGKILL as long again after
# that (Open MPI 4.1; 1 s by default, cut short when a rank ends). A stopped
# run needs those seconds to write its files on a loaded machine.
stoppable=(--mca odls_base_sigkill_timeout 5)
pair=(--net1 "$data/SPombe.el" --net2 "$data/RNorvegicus.el" --random-start --quiet)

quietly() { "$@" >/dev/null 2>&1; }
same_files() { cmp -s "$1" "$2" && cmp -s "$1_stats.txt" "$2_stats.txt"; }
# Lines of FILE holding TEXT.
count_of() { grep -c -F -- "$2" "$1"; }

# Runs mpirun in the background; waits for FILE to appear (at most 120 s).
start_and_wait_for() {
  local file=$1
  shift
  # A background job of a script starts with SIGINT ignored; mpirun keeps that.
  env --default-signal=INT "${launch[@]}" "$@" >"$work/bg.out" 2>"$work/bg.err" </dev/null &
  launched=$!
  local t
  for t in $(seq 1200); do
    [ -s "$file" ] && return 0
    kill -0 "$launched" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits for the background mpirun to end within SECONDS; sets status.
finish_within() {
  local seconds=$1 t
  for t in $(seq $((seconds * 10))); do
    if ! kill -0 "$launched" 2>/dev/null; then
      wait "$launched"
      status=$?
      launched=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# The process of rank RANK among the children of the background mpirun.
rank_pid() {
  local child
  for child in $(pgrep -P "$launched"); do
    if tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | grep -qx "OMPI_COMM_WORLD_RANK=$1"; then
      echo "$child"
      return 0
    fi
  done
  return 1
}
# Only the named files are left in the folder (no scratch, no partial output).
only_files() {
  local left
  left=$(ls -A "$work/run" | sort | tr '\n' ' ')
  [ "$left" = "$* " ] || { echo "  folder holds: $left"; return 1; }
}

# Moves for each of 6 replicas: long enough to stop in the middle. A SIGINT
# reaches the ranks only after mpirun's odls_base_sigkill_timeout (5 s below),
# and 30 million moves end in 5 s on an idle 15-core machine.
moves=90000000
long=(--iterations "$moves" --seed 9 --replicas 6)
reference() { "$cli" polish "${pair[@]}" "${long[@]}" --threads 6 --out "$work/ref.aln" >/dev/null; }

case "$mode" in
same-search)
  "$cli" polish "${pair[@]}" --iterations 300000 --seed 5 --threads 6 --replicas 6 \
    --out cli.aln >cli.out 2>&1
  expect "tavro-cli polish ran" test -s cli.aln
  # The replicas of ranks with fewer threads take turns: the same search.
  for shape in 1x6 2x3 3x2 6x1 2x1 3x1; do
    ranks=${shape%x*} threads=${shape#*x}
    "${launch[@]}" -np "$ranks" "$mpi" polish "${pair[@]}" --iterations 300000 --seed 5 \
      --threads "$threads" --replicas 6 --out "mpi$shape.aln" >"mpi$shape.out" 2>&1
    expect "$ranks ranks x $threads threads: status 0" test $? -eq 0
    expect "$ranks ranks x $threads threads: the same alignment and statistics as 6 threads" \
      same_files cli.aln "mpi$shape.aln"
    # Rank 0 alone speaks: the report comes once.
    expect "$ranks ranks x $threads threads: one report" \
      test "$(count_of "mpi$shape.out" "Polished alignment saved to")" -eq 1
    expect "$ranks ranks x $threads threads: the report names all 6 replicas" \
      grep -q "Polish: 6 replicas" "mpi$shape.out"
  done
  # The multilevel search: every level is one ladder over the ranks.
  "$cli" polish "${pair[@]}" --search multilevel --iterations 300000 --seed 5 --threads 6 \
    --out ml.aln >ml.out 2>&1
  "${launch[@]}" -np 2 "$mpi" polish "${pair[@]}" --search multilevel --iterations 300000 \
    --seed 5 --threads 3 --out mpiml.aln >mpiml.out 2>&1
  expect "multilevel, 2 ranks x 3 threads: status 0" test $? -eq 0
  expect "multilevel, 2 ranks x 3 threads: the same alignment and statistics as 6 threads" \
    same_files ml.aln mpiml.aln
  expect "multilevel: the report says so once" \
    test "$(count_of mpiml.out "Search: multilevel")" -eq 1
  ;;
refusals)
  # Ranks of different thread counts cannot share one ladder.
  "${launch[@]}" -np 1 "$mpi" polish "${pair[@]}" --iterations 1000 --seed 1 --threads 1 \
    --out a.aln : -np 1 "$mpi" polish "${pair[@]}" --iterations 1000 --seed 1 --threads 2 \
    --out a.aln >mixed.out 2>mixed.err
  expect "mixed thread counts: refused" test $? -ne 0
  expect "mixed thread counts: said once, naming the ranks" test "$(count_of mixed.err \
    "Every rank must run the same number of threads: rank 0 has 1, rank 1 has 2.")" -eq 1
  expect "mixed thread counts: no output" test ! -e a.aln
  # A ladder that does not share out over the ranks is refused, once.
  "${launch[@]}" -np 2 "$mpi" polish "${pair[@]}" --iterations 1000 --seed 1 --threads 1 \
    --replicas 5 --out r.aln >replicas.out 2>replicas.err
  expect "5 replicas on 2 ranks: refused" test $? -ne 0
  expect "5 replicas on 2 ranks: one message" test "$(count_of replicas.err \
    "--replicas 5 does not share out evenly over 2 processes.")" -eq 1
  # An input every rank fails to read is reported once, by rank 0.
  "${launch[@]}" -np 3 "$mpi" polish --net1 "$work/missing.el" --net2 "$data/RNorvegicus.el" \
    --random-start --iterations 1000 --out b.aln >missing.out 2>missing.err
  expect "missing network: status 1" test $? -eq 1
  expect "missing network: one message" test "$(grep -c -i "missing.el" missing.err)" -eq 1
  # Two organisms' downloads, each read with its own options on every rank.
  downloads=$(cd "$(dirname "$0")/../fixtures/downloads" && pwd)
  two=(--net1 "$downloads/rat-made-up.tab3.txt" --net2 "$downloads/worm-made-up.tab3.txt"
       --taxon1 10116 --taxon2 6239 --identifier2 symbol --random-start --quiet
       --iterations 2000 --seed 4 --threads 1)
  quietly "$cli" polish "${two[@]}" --out cli-two.aln
  "${launch[@]}" -np 2 "$mpi" polish "${two[@]}" --out mpi-two.aln >two.out 2>two.err
  expect "a taxon and an identifier per network: status 0" test $? -eq 0
  expect "a taxon and an identifier per network: the networks tavro-cli reads" \
    grep -q "worm-made-up.tab3.txt read. 60 vertices" two.out
  expect "a taxon and an identifier per network: the alignment of tavro-cli's reading" \
    cmp -s cli-two.aln mpi-two.aln
  # A usage error is reported once too, with status 2.
  "${launch[@]}" -np 2 "$mpi" polish --net1 x --net2 y --out c.aln >usage.out 2>usage.err
  expect "usage error: status 2" test $? -eq 2
  expect "usage error: one message" test "$(count_of usage.err "tavro-mpi polish --help")" -eq 1
  ;;
interrupt-and-resume)
  reference
  mkdir run
  start_and_wait_for run/s.aln_checkpoint "${stoppable[@]}" -np 3 "$mpi" polish "${pair[@]}" \
    "${long[@]}" --threads 2 --out run/s.aln --checkpoint 1
  expect "a checkpoint is written while the run goes on" test -s run/s.aln_checkpoint
  kill -INT "$launched"
  if finish_within 60; then
    pass "SIGINT to mpirun: the run ends"
    # Open MPI's mpirun ends with its own status after a signal.
    expect "SIGINT to mpirun: non-zero status" test "$status" -ne 0
  else
    fail "SIGINT to mpirun: the run did not end within 60 s"
  fi
  expect "SIGINT: rank 0 says the run was interrupted" grep -q "Interrupted by SIGTERM" bg.err
  expect "SIGINT: it says how to go on" grep -q "The run can go on from run/s.aln_checkpoint" bg.err
  expect "SIGINT: whole files and the checkpoint, nothing else" only_files s.aln \
    s.aln_checkpoint s.aln_nodes.tsv s.aln_run.json s.aln_stats.txt
  expect "SIGINT: the alignment is whole (scored by tavro-cli)" quietly "$cli" score --net1 "$data/SPombe.el" --net2 "$data/RNorvegicus.el" --alignment run/s.aln
  expect "SIGINT: the statistics are whole" grep -q "^node_correctness " run/s.aln_stats.txt
  # The best alignment first: a kill in between keeps it and an older checkpoint.
  expect "SIGINT: the stop's checkpoint comes after the alignment" \
    test ! run/s.aln_checkpoint -ot run/s.aln
  # Another shape of the same replicas is another run.
  "${launch[@]}" -np 2 "$mpi" polish "${pair[@]}" "${long[@]}" --threads 3 --out run/s.aln \
    --resume run/s.aln_checkpoint >shape.out 2>shape.err
  expect "resume with 2 ranks: refused" test $? -eq 1
  expect "resume with 2 ranks: the message names the ranks" \
    grep -q "does not match this run: parameter ranks is 3 in the checkpoint and 2 here" shape.err
  "${launch[@]}" -np 3 "$mpi" polish "${pair[@]}" --iterations "$moves" --replicas 9 --threads 2 \
    --out run/s.aln --resume run/s.aln_checkpoint >ladder.out 2>ladder.err
  expect "resume with 9 replicas: refused" test $? -eq 1
  expect "resume with 9 replicas: the message says the run differs" \
    grep -q "does not match this run" ladder.err
  "${launch[@]}" -np 3 "$mpi" polish "${pair[@]}" --iterations "$moves" --replicas 6 --threads 2 \
    --out run/s.aln --resume run/s.aln_checkpoint >resume.out 2>resume.err
  expect "resume: status 0" test $? -eq 0
  expect "resume: the same alignment as the uninterrupted run" same_files ref.aln run/s.aln
  expect "resume: the checkpoint goes once the files are whole" test ! -e run/s.aln_checkpoint
  ;;
rank-dies)
  reference
  mkdir run
  start_and_wait_for run/k.aln_checkpoint -np 3 "$mpi" polish "${pair[@]}" "${long[@]}" \
    --threads 2 --out run/k.aln --checkpoint 1
  expect "a checkpoint is written while the run goes on" test -s run/k.aln_checkpoint
  victim=$(rank_pid 1)
  expect "rank 1 is found" test -n "$victim"
  [ -n "$victim" ] && kill -KILL "$victim"
  if finish_within 30; then
    pass "a dead rank ends the run within 30 s"
    expect "a dead rank: non-zero status" test "$status" -ne 0
  else
    fail "a dead rank: the run still hangs after 30 s"
  fi
  expect "a dead rank: the message names it" grep -q "process rank 1 .*exited on signal 9" bg.err
  expect "a dead rank: the checkpoint and no partial output" only_files k.aln_checkpoint
  "${launch[@]}" -np 3 "$mpi" polish "${pair[@]}" "${long[@]}" --threads 2 --out run/k.aln \
    --resume run/k.aln_checkpoint >resume.out 2>resume.err
  expect "resume after a dead rank: status 0" test $? -eq 0
  expect "resume after a dead rank: the same alignment as the uninterrupted run" \
    same_files ref.aln run/k.aln
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
finish
