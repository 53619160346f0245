#!/usr/bin/env bash
# Snakemake --cluster-status: prints running, success or failed for one Slurm job id (as
# sbatch --parsable printed it, "id" or "id;cluster"). Asks squeue, then scontrol (both know a
# job until MinJobAge after its end), and sacct only where accounting answers.
id=${1%%;*}
state=$(squeue -h -t all -j "$id" -o %T 2>/dev/null | head -n 1)
[ -n "$state" ] ||
  state=$(scontrol -o show job "$id" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
if [ -z "$state" ] && command -v sacct >/dev/null; then
  state=$(sacct -n -X -P -j "$id" -o State 2>/dev/null | head -n 1 | cut -d ' ' -f 1)
fi
case $state in
  COMPLETED) echo success ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | REQUEUE_FED | \
    REQUEUE_HOLD | RESIZING | RESV_DEL_HOLD | SIGNALING | STAGE_OUT | STOPPED) echo running ;;
  "")
    # Not known at all: while the controller does not answer, keep waiting.
    if scontrol ping >/dev/null 2>&1; then
      echo "status.sh: Slurm knows no job $id" >&2
      echo failed
    else
      echo running
    fi ;;
  *) echo failed ;;
esac
