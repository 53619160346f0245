# A one-node Slurm cluster on 127.0.0.1 for the workflow tests, sourced by them:
#   cluster_start DIR   munged, slurmctld and slurmd (as root), all their files under DIR;
#                       exports SLURM_CONF and MUNGE_SOCKET, returns once sinfo answers
#   cluster_stop        stops the daemons it started, by their process ids
# The caller runs cluster_stop from its EXIT trap, so that a failure stops them too.

cluster_pids=()
cluster_names=()
cluster_cgroup=""

cluster_fail() {
  echo "slurm cluster: $*" >&2
  local f
  for f in "$cluster_dir"/log/*.log; do
    [ -s "$f" ] && { echo "--- $f (last lines)" >&2; tail -n 20 "$f" >&2; }
  done
  return 1
}

# Waits until "$@" succeeds, at most $1 seconds.
cluster_wait() {
  local seconds=$1; shift
  local i
  for ((i = 0; i < seconds * 4; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}

# Two TCP ports free on 127.0.0.1 at this moment.
cluster_free_ports() {
  /usr/bin/python3 - <<'EOF'
import socket
held = [socket.socket() for _ in range(2)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

cluster_start() {
  cluster_dir=$1
  local missing=() c
  for c in munged mungekey slurmctld slurmd sinfo sbatch squeue scontrol srun; do
    command -v "$c" >/dev/null || missing+=("$c")
  done
  [ ${#missing[@]} -eq 0 ] ||
    { echo "slurm cluster: missing commands: ${missing[*]} (packages munge, slurm-wlm)" >&2; return 1; }
  [ "$(id -u)" -eq 0 ] ||
    { echo "slurm cluster: slurmd must run as root to start jobs; this test runs as $(id -un)" >&2; return 1; }

  mkdir -p "$cluster_dir"/{munge,log,state,spool,run}
  chmod 700 "$cluster_dir" "$cluster_dir/munge"
  export MUNGE_SOCKET=$cluster_dir/munge/munge.socket
  mungekey --create --keyfile="$cluster_dir/munge/munge.key" --bits=1024 ||
    cluster_fail "mungekey could not write a key" || return 1
  munged --foreground --force --socket="$MUNGE_SOCKET" --key-file="$cluster_dir/munge/munge.key" \
    --pid-file="$cluster_dir/munge/munged.pid" --seed-file="$cluster_dir/munge/munged.seed" \
    --log-file="$cluster_dir/log/munged.log" >"$cluster_dir/log/munged.out" 2>&1 &
  cluster_pids+=($!)
  cluster_names+=(munged)
  cluster_wait 20 munge -n --socket="$MUNGE_SOCKET" ||
    cluster_fail "munged does not answer on $MUNGE_SOCKET" || return 1

  local ports cpus memory
  read -r -a ports < <(cluster_free_ports)
  cpus=$(nproc)
  memory=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
  export SLURM_CONF=$cluster_dir/slurm.conf
  cat >"$SLURM_CONF" <<EOF
ClusterName=tavrotest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$MUNGE_SOCKET
StateSaveLocation=$cluster_dir/state
SlurmdSpoolDir=$cluster_dir/spool
SlurmctldPidFile=$cluster_dir/run/slurmctld.pid
SlurmdPidFile=$cluster_dir/run/slurmd.pid
SlurmctldLogFile=$cluster_dir/log/slurmctld.log
SlurmdLogFile=$cluster_dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
SlurmdParameters=config_overrides
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
PlugStackConfig=$cluster_dir/plugstack.conf
ReturnToService=2
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=tavronode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=batch Nodes=tavronode Default=YES MaxTime=INFINITE State=UP
PartitionName=second Nodes=tavronode Default=NO MaxTime=INFINITE State=UP
EOF
  : >"$cluster_dir/plugstack.conf"
  # slurmd looks for cgroups even with proctrack/linuxproc and task/none: a root without them
  # at /sys/fs/cgroup (a chroot) gets an empty stand-in, which these plugins never write to,
  # unmounted at the end.
  if ! awk '$2 == "/sys/fs/cgroup" && $3 ~ /^cgroup/ { found = 1 } END { exit !found }' /proc/mounts; then
    mkdir -p "$cluster_dir/cgroup"
    mount -t tmpfs none "$cluster_dir/cgroup" ||
      cluster_fail "there is no cgroup file system at /sys/fs/cgroup and none could be mounted" ||
      return 1
    cluster_cgroup=$cluster_dir/cgroup
    printf 'CgroupPlugin=cgroup/v1\nCgroupMountpoint=%s\n' "$cluster_cgroup" >"$cluster_dir/cgroup.conf"
  fi

  slurmctld -D -i -f "$SLURM_CONF" >"$cluster_dir/log/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  cluster_names+=(slurmctld)
  cluster_wait 30 scontrol ping ||
    cluster_fail "slurmctld does not answer scontrol ping on port ${ports[0]}" || return 1
  slurmd -D -N tavronode -f "$SLURM_CONF" >"$cluster_dir/log/slurmd.out" 2>&1 &
  cluster_pids+=($!)
  cluster_names+=(slurmd)
  # The node is up once sinfo lists it idle.
  cluster_wait 60 sh -c 'sinfo -h -N -o "%T" | grep -qx idle' ||
    cluster_fail "the node never became idle: $(sinfo -h -N -o '%T %E' 2>&1)" || return 1
  echo "slurm cluster up: $cpus CPUs, $memory MB, ports ${ports[*]}, daemons ${cluster_pids[*]}"
}

# Runs "$@" while watching the daemons: if one of them ends, "$@" (which would wait on the
# cluster for ever) is stopped by its process id and the daemon named.
cluster_run() {
  "$@" &
  local job=$! i
  while kill -0 "$job" 2>/dev/null; do
    for i in "${!cluster_pids[@]}"; do
      if ! kill -0 "${cluster_pids[i]}" 2>/dev/null; then
        echo "slurm cluster: ${cluster_names[i]} (pid ${cluster_pids[i]}) ended during the run" >&2
        # The job and the programs it started (snakemake), by their ids; snakemake may wait
        # on the dead cluster when asked to stop, so it is killed after a while.
        local children
        children=$(ps -o pid= --ppid "$job")
        kill -TERM $children "$job" 2>/dev/null
        cluster_wait 10 sh -c "for p in $job $children; do kill -0 \$p 2>/dev/null && exit 1; done; exit 0" ||
          kill -KILL $children "$job" 2>/dev/null
        wait "$job"
        return 1
      fi
    done
    sleep 1
  done
  wait "$job"
}

cluster_stop() {
  local i pid
  # Jobs still there are cancelled first, so that slurmd ends their processes.
  if [ ${#cluster_pids[@]} -eq 3 ] && scontrol ping >/dev/null 2>&1; then
    squeue -h -o %i | xargs -r scancel
    cluster_wait 30 sh -c '[ -z "$(squeue -h -o %i)" ]'
  fi
  # slurmd, slurmctld, munged: the reverse of the start.
  for ((i = ${#cluster_pids[@]} - 1; i >= 0; i--)); do
    pid=${cluster_pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    cluster_wait 20 sh -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  cluster_pids=()
  cluster_names=()
  if [ -n "${cluster_cgroup:-}" ]; then
    umount "$cluster_cgroup" 2>/dev/null
    cluster_cgroup=""
  fi
}
