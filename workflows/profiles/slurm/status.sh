#!/usr/bin/env bash
# Snakemake --cluster-status: prints running, success or failed for one Slurm job id (as
# sbatch --parsable printed it, "id" or "id;cluster"). Asks squeue, then scontrol (both know a
# job until MinJobAge after its end), and sacct only where accounting answers.
# Snakemake waits on every call: a controller that does not answer must not hold it.
ask() { timeout 30 "$@" 2>/dev/null; }
id=${1%%;*}
state=$(ask squeue -h -t all -j "$id" -o %T | head -n 1)
[ -n "$state" ] ||
  state=$(ask scontrol -o show job "$id" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
if [ -z "$state" ] && command -v sacct >/dev/null; then
  state=$(ask sacct -n -X -P -j "$id" -o State | head -n 1 | cut -d ' ' -f 1)
fi
case $state in
  COMPLETED) echo success ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_FED | \
    REQUEUE_HOLD | RESIZING | RESV_DEL_HOLD | SIGNALING | STAGE_OUT | STOPPED) echo running ;;
  "")
    # Not known at all: while the controller does not answer, keep waiting.
    if ask scontrol ping >/dev/null; then
      echo "status.sh: Slurm knows no job $id" >&2
      echo failed
    else
      echo running
    fi ;;
  *) echo failed ;;
esac
