# Shared by the workflow tests (sourced): tallies, the checks of check.py, a scratch folder,
# the base configuration (three networks of data/ppi, 3 pairs x 2 seeds, repeatable budgets)
# and snakemake runs with a profile of workflows/profiles.

tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$tests_dir/../.." && pwd)
workflow=$source_dir/workflows
data=$source_dir/data/ppi
python=/usr/bin/python3
check=("$python" "$tests_dir/check.py")

source "$tests_dir/../tally.sh"

require_commands() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null || { echo "FAIL: the command $c is missing" >&2; exit 1; }
  done
  "$python" -c 'import matplotlib, yaml' 2>/dev/null ||
    { echo "FAIL: $python cannot import matplotlib and yaml (python3-matplotlib)" >&2; exit 1; }
}

# The networks listed largest first: the workflow must put the smaller as Network 1 itself.
# Only SPombe-RNorvegicus has known pairs (the orthologue list is in their names).
write_base_config() {  # FILE TAVRO-CLI
  cat >"$1" <<EOF
networks:
  RNorvegicus: $data/RNorvegicus.simple.el
  SPombe: $data/SPombe.simple.el
  DRerio: $data/DRerio-BioGRID4.4.222.el
pairs: all
pair_files:
  - networks: [RNorvegicus, SPombe]
    truth: $data/RNorvegicus-SPombe.homologene-1to1.tsv
seeds: [1, 2]
strategy: polish
iterations: 100000
threads: $(($(nproc) < 2 ? 1 : 2))
bin_dir: $(dirname "$2")
out_dir: out
EOF
}

# Derives CONFIG from BASE with the top-level keys of YAML replaced.
derive_config() {  # BASE YAML CONFIG
  "${check[@]}" derive "$1" "$2" >"$3"
}

# snakemake in folder WORK with PROFILE and CONFIG, its output in LOG; its exit status.
snake() {  # WORK PROFILE CONFIG LOG [SNAKEMAKE-OPTIONS...]
  local work=$1 profile=$2 config=$3 log=$4
  shift 4
  snakemake --snakefile "$workflow/Snakefile" --profile "$workflow/profiles/$profile" \
    --configfile "$config" --directory "$work" "$@" </dev/null >"$log" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || { echo "--- snakemake failed ($status), last lines of $log:"; tail -n 40 "$log"; }
  return "$status"
}

# The jobs a snakemake run started ("rule wildcards" lines, sorted) equal EXPECTED lines.
jobs_were() {  # LOG EXPECTED
  local found
  found=$("${check[@]}" jobs "$1" | sort)
  [ "$found" = "$(printf '%s\n' "$2" | sort)" ] ||
    { echo "jobs run:"; echo "$found"; echo "expected:"; echo "$2"; return 1; }
}

# The rule counts of a snakemake run ("rule count" lines).
job_counts() {  # LOG
  "${check[@]}" jobs "$1" | awk '{ n[$1]++ } END { for (r in n) print r, n[r] }' | sort
}
