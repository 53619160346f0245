#!/usr/bin/env bash
# The workflow with the Slurm profile, on a one-node cluster this script starts on 127.0.0.1
# (slurm-cluster.sh) and stops again by the process ids it started, also on failure.
# Usage: slurm.sh MODE TAVRO-CLI [TAVRO-MPI]
# MODE: profile  the status script on finished, failed, running, cancelled and unknown jobs;
#                3 pairs x 2 seeds through sbatch, each job's CPUs, memory and time as its rule
#                asked, every job done the first time; a second run does nothing
#       mpi      two pairs polished by 2-task jobs, the ranks started by srun inside them
#       stop     a 2-rank tavro-mpi polish under srun signalled as a time limit or scancel
#                signals it: whole files, status 130, a checkpoint that resumes under srun
#                to the files of the run that was never stopped
# Ends with "N passed, M failed"; exit status 1 when anything failed, 77 (skipped) when
# tavro-mpi was not built.
set -u
mode=${1:?mode} cli=$(realpath "${2:?tavro-cli}") mpi=${3:+$(realpath "$3")}
source "$(dirname "$0")/common.sh"
source "$tests_dir/slurm-cluster.sh"
if [ "$mode" != profile ] && [ -z "$mpi" ]; then
  echo "SKIPPED: tavro-mpi was not built (CMake found no MPI)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: slurmd must run as root to start jobs, and this test runs as $(id -un)"
  exit 77
fi
# The node has the machine's CPUs: a job of two 1-CPU tasks cannot be placed on one.
if [ "$mode" != profile ] && [ "$(nproc)" -lt 2 ]; then
  echo "SKIPPED: a 2-task Slurm job needs 2 CPUs and this machine has $(nproc)"
  exit 77
fi
require_commands snakemake
work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-slurm-XXXXXX")
trap 'cluster_stop; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP PIPE
cluster_start "$work/cluster" || { echo "FAIL: the test cluster did not start"; exit 1; }
write_base_config "$work/base.yaml" "$cli"
status=$workflow/profiles/slurm/status.sh

# Waits while status.sh says the job runs (at most SECONDS); prints its last answer.
status_after() {  # JOB SECONDS
  local answer i
  for ((i = 0; i < $2 * 2; i++)); do
    answer=$("$status" "$1")
    [ "$answer" = running ] || break
    sleep 0.5
  done
  echo "$answer"
}

# "name state" of every job the cluster ran, sorted.
cluster_jobs() { squeue -h -t all -o "%j %T" | sort; }

# The number NAME=N in a "resources:" line.
resource() { sed -n "s/.*[ ,]$1=\([0-9]*\).*/\1/p" <<<"$2"; }

# Every Slurm job named tavro-RULE got the tasks, CPUs, memory per CPU and time its rule asked
# for: the "resources:" line snakemake printed for it in the job's own output file.
jobs_sized_as_asked() {  # RULE
  local ids id line output asked want runtime ok=0
  ids=$(squeue -h -t all -n "tavro-$1" -o %i)
  [ -n "$ids" ] || { echo "the cluster ran no job named tavro-$1"; return 1; }
  for id in $ids; do
    line=$(scontrol -o show job "$id")
    output=$(sed -n 's/.* StdOut=\([^ ]*\).*/\1/p' <<<"$line")
    asked=$(grep -m 1 "^ *resources:" "$output" 2>/dev/null)
    [ -n "$asked" ] || { echo "job $id: no resources line in its output $output"; ok=1; continue; }
    runtime=$(resource runtime "$asked")
    for want in "NumTasks=$(resource tasks "$asked") " "CPUs/Task=$(resource cpus_per_task "$asked") " \
                "MinMemoryCPU=$(resource mem_mb_per_cpu "$asked")M " \
                "TimeLimit=$(printf '%02d:%02d:00' $((runtime / 60)) $((runtime % 60))) "; do
      grep -q -F -- "$want" <<<"$line" ||
        { echo "job $id (rule $1): $(grep -o -- " ${want%%=*}=[^ ]*" <<<"$line"), asked ${want% }"; ok=1; }
    done
  done
  return $ok
}

case $mode in
profile)
  done_job=$(sbatch --parsable -n 1 -t 1 --mem-per-cpu=10 -o /dev/null --wrap true)
  failed_job=$(sbatch --parsable -n 1 -t 1 --mem-per-cpu=10 -o /dev/null --wrap false)
  long_job=$(sbatch --parsable -n 1 -t 5 --mem-per-cpu=10 -o /dev/null --wrap "sleep 300")
  # job id | what status.sh must answer
  while IFS='|' read -r job want; do
    expect "status.sh $job: $want" [ "$(status_after "$job" 60)" = "$want" ]
  done <<EOF
$done_job|success
$done_job;tavrotest|success
$failed_job|failed
999999|failed
EOF
  expect "status.sh $long_job while it runs: running" [ "$("$status" "$long_job")" = running ]
  scancel "$long_job"
  expect "status.sh $long_job cancelled: failed" [ "$(status_after "$long_job" 60)" = failed ]

  # Not the default partition, and an account: both must reach sbatch.
  derive_config "$work/base.yaml" "{slurm_partition: second, slurm_account: tavro-test}" \
    "$work/slurm.yaml"
  expect "the workflow runs through sbatch" cluster_run snake "$work" slurm "$work/slurm.yaml" "$work/run1.log"
  expect "the summary is tavro-cli score of the files, the best and the heat map hold" \
    "${check[@]}" results "$work" "$work/slurm.yaml" "$cli"
  expect "every job went to the configured partition and account" \
    [ "$(squeue -h -t all -o "%j %P %a" | grep '^tavro-' | cut -d ' ' -f 2- | sort -u)" = "second tavro-test" ]
  expect "3 info, 6 polish and 6 score jobs ran on the cluster, each done the first time" \
    [ "$(cluster_jobs | grep '^tavro-')" = "$( (yes "tavro-info COMPLETED" | head -n 3
        yes "tavro-polish COMPLETED" | head -n 6; yes "tavro-score COMPLETED" | head -n 6) | sort)" ]
  for rule in info polish score; do
    expect "every $rule job got the CPUs, memory and time its rule asked for" \
      jobs_sized_as_asked "$rule"
  done
  cluster_run snake "$work" slurm "$work/slurm.yaml" "$work/run2.log"
  expect "a second run has nothing to do" grep -q "Nothing to be done" "$work/run2.log"
  ;;

mpi)
  derive_config "$work/base.yaml" "{mpi: true, tasks: 2, cpus_per_task: 1, tavro_mpi: $mpi,
    seeds: [1], pairs: [[SPombe, DRerio], [SPombe, RNorvegicus]]}" "$work/mpi.yaml"
  expect "two pairs polished as 2-task Slurm jobs" \
    cluster_run snake "$work" slurm "$work/mpi.yaml" "$work/mpi.log"
  expect "their rows are tavro-cli score of their files, each run over 2 ranks" \
    "${check[@]}" results "$work" "$work/mpi.yaml" "$cli" 2
  expect "each job's ranks were started by srun inside it" \
    [ "$(cat "$work"/out/logs/polish/*.log | grep -c -x "Launcher: srun --mpi=pmix -n 2 -c 1")" = 2 ]
  expect "each polish job had 2 tasks of 1 CPU and the memory its rule asked for" \
    jobs_sized_as_asked polish
  ;;

stop)
  run=(polish --net1 "$data/SPombe.el" --net2 "$data/RNorvegicus.el" --random-start --quiet
       --iterations 20000000 --seed 9)
  "$cli" "${run[@]}" --threads 2 --out "$work/ref.aln" >/dev/null 2>&1
  mkdir "$work/stop"
  srun --mpi=pmix -n 2 -c 1 "$mpi" "${run[@]}" --threads 1 --out "$work/stop/s.aln" --checkpoint 1 \
    >"$work/srun.out" 2>"$work/srun.err" &
  srun_pid=$!
  for ((i = 0; i < 600; i++)); do
    [ -s "$work/stop/s.aln_checkpoint" ] && break
    kill -0 "$srun_pid" 2>/dev/null || break
    sleep 0.1
  done
  expect "a checkpoint is written while the job runs" test -s "$work/stop/s.aln_checkpoint"
  # What a time limit or `scancel --signal` does: the signal to every task.
  scancel --signal=INT "$(squeue -h -o %i | head -n 1)"
  wait "$srun_pid"
  expect "srun ends with the ranks' status, 130" test $? -eq 130
  expect "rank 0 says it was interrupted" grep -q "Interrupted by SIGINT" "$work/srun.err"
  expect "whole files and the checkpoint" \
    [ "$(ls "$work/stop" | tr '\n' ' ')" = "s.aln s.aln_checkpoint s.aln_nodes.tsv s.aln_run.json s.aln_stats.txt " ]
  srun --mpi=pmix -n 2 -c 1 "$mpi" "${run[@]}" --threads 1 --out "$work/stop/s.aln" \
    --resume "$work/stop/s.aln_checkpoint" >"$work/resume.out" 2>"$work/resume.err"
  expect "the run resumed under srun ends" test $? -eq 0
  expect "with the files of the run that was never stopped" \
    cmp -s "$work/ref.aln" "$work/stop/s.aln"
  ;;

*) echo "slurm.sh: unknown mode $mode" >&2; exit 2 ;;
esac
finish
