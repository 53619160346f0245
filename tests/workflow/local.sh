#!/usr/bin/env bash
# The workflow with the local profile, in a scratch folder.
# Usage: local.sh MODE TAVRO-CLI [TAVRO-MPI]
# MODE: polish     3 pairs x 2 seeds; a second run does nothing; a deleted alignment is made again
#                  by its own job, then its score, its pair's best, the summary and the heat map
#       align      the genetic algorithm on one pair listed larger first
#       refusals   configurations the workflow refuses, with its message
#       go         one pair scored with GO annotations: the summary's GO columns
#       mpi        the polish of each pair as a 2-rank tavro-mpi job under mpirun
# Ends with "N passed, M failed"; exit status 1 when anything failed, 77 (skipped) when
# tavro-mpi was not built.
set -u
mode=${1:?mode} cli=$(realpath "${2:?tavro-cli}") mpi=${3:+$(realpath "$3")}
source "$(dirname "$0")/common.sh"
require_commands snakemake
work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-workflow-XXXXXX")
trap 'rm -rf "$work"' EXIT
write_base_config "$work/base.yaml" "$cli"

case $mode in
polish)
  expect "a first run makes everything" snake "$work" local "$work/base.yaml" "$work/run1.log"
  expect "the summary is tavro-cli score of the files, the best and the heat map hold" \
    "${check[@]}" results "$work" "$work/base.yaml" "$cli"
  expect "it ran 3 info, 6 polish, 6 score, 3 best and one summary and heat map" \
    [ "$(job_counts "$work/run1.log")" = "$(printf '%s\n' "all 1" "best 3" "heatmap 1" \
      "info 3" "polish 6" "score 6" "summary 1")" ]

  "${check[@]}" stamp "$work" out >"$work/stamp1.json"
  cp "$work/out/summary.tsv" "$work/summary1.tsv"
  snake "$work" local "$work/base.yaml" "$work/dry.log" --dry-run
  expect "a dry run after it has nothing to do" grep -q "Nothing to be done" "$work/dry.log"
  snake "$work" local "$work/base.yaml" "$work/run2.log"
  expect "a second run has nothing to do" grep -q "Nothing to be done" "$work/run2.log"
  expect "and replaces no file" [ -z "$("${check[@]}" changed "$work" out "$work/stamp1.json")" ]

  rm "$work/out/runs/DRerio_vs_SPombe/seed2/polish.txt"
  expect "after one alignment is deleted, a run succeeds" \
    snake "$work" local "$work/base.yaml" "$work/run3.log"
  expect "only that alignment's job and those that read it ran" jobs_were "$work/run3.log" \
    "$(printf '%s\n' "polish net1=DRerio, net2=SPombe, seed=2" \
      "score net1=DRerio, net2=SPombe, seed=2" "best net1=DRerio, net2=SPombe" \
      "summary" "heatmap" "all")"
  # Nothing else was written: every file replaced belongs to one of those jobs.
  others=$("${check[@]}" changed "$work" out "$work/stamp1.json" |
    grep -v -E '(DRerio_vs_SPombe(/seed2/|_seed2\.|\.))|summary|heatmap|best_s3\.png')
  expect "no other file was replaced" [ -z "$others" ]
  expect "the alignment is back" [ -s "$work/out/runs/DRerio_vs_SPombe/seed2/polish.txt" ]
  # The same seed and moves give the same alignment: every score as before.
  expect "the summary's scores are unchanged" \
    [ "$(cut -f 1-7 "$work/out/summary.tsv")" = "$(cut -f 1-7 "$work/summary1.tsv")" ]
  expect "and still those of tavro-cli score" "${check[@]}" results "$work" "$work/base.yaml" "$cli"
  ;;

align)
  derive_config "$work/base.yaml" "{strategy: align, pairs: [[SPombe, DRerio]], seeds: [3],
    pop_size: 40, generations: 20, iterations: 20000, pair_files: []}" "$work/align.yaml"
  expect "a genetic-algorithm run of one listed pair" \
    snake "$work" local "$work/align.yaml" "$work/align.log"
  expect "its summary row is tavro-cli score of its alignment" \
    "${check[@]}" results "$work" "$work/align.yaml" "$cli"
  expect "it ran align, not polish, as DRerio_vs_SPombe" \
    grep -q -F "align net1=DRerio, net2=SPombe, seed=3" <("${check[@]}" jobs "$work/align.log")
  ;;

go)
  fixtures=$(dirname "$0")/../fixtures/go
  fixtures=$(realpath "$fixtures")
  derive_config "$work/base.yaml" "{networks: {Human: $fixtures/net1.txt, Mouse: $fixtures/net2.txt},
    pair_files: [], seeds: [1], iterations: 2000, go: $fixtures/two-species.gaf,
    go_ontology: $fixtures/mini.obo, go_exclude_evidence: IEA, node_sim_go: jaccard}" "$work/go.yaml"
  expect "a run of one pair with GO annotations" snake "$work" local "$work/go.yaml" "$work/go.log"
  stats=$work/out/runs/Human_vs_Mouse/seed1/score_stats.txt
  expect "its score measured the GO agreement" grep -q '^go_shared_fraction_z ' "$stats"
  expect "its polish blended the annotations' similarity" grep -q '"node_sim_go": "jaccard"' \
    "$work/out/runs/Human_vs_Mouse/seed1/polish.txt_run.json"
  # The summary's GO columns are the score's figures, copied.
  expect "the summary has them, as the score wrote them" python3 - "$work/out/summary.tsv" "$stats" <<'PY'
import sys
header, row = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
stats = dict(line.split() for line in open(sys.argv[2]) if len(line.split()) == 2)
names = [n for n in header if n.startswith("go_")]
assert names == ["go_pairs_annotated", "go_shared_fraction", "go_shared_fraction_z",
                 "go_jaccard_mean", "go_jaccard_mean_z", "go_resnik_mean", "go_resnik_mean_z"], names
for n in names:
    assert row[header.index(n)] == stats[n], (n, row[header.index(n)], stats[n])
PY
  ;;

downloads)
  # Two organisms' downloads, each network a mapping with its own organism and identifier.
  downloads=$source_dir/tests/fixtures/downloads
  derive_config "$work/base.yaml" "{networks: {Worm: {file: $downloads/worm-made-up.tab3.txt,
    taxon: 6239, identifier: symbol}, Rat: {file: $downloads/rat-made-up.tab3.txt, taxon: 10116}},
    pairs: all, pair_files: [], seeds: [1], iterations: 2000}" "$work/downloads.yaml"
  expect "a rat and a worm download aligned" \
    snake "$work" local "$work/downloads.yaml" "$work/downloads.log"
  expect "its summary row is tavro-cli score of its alignment, read the same way" \
    "${check[@]}" results "$work" "$work/downloads.yaml" "$cli"
  log=$work/out/logs/polish/Rat_vs_Worm_seed1.log
  expect "the rat file kept rat's rows" grep -q "rat-made-up.tab3.txt read. 49 vertices" "$log"
  expect "the worm file worm's, named by symbol" grep -q "official symbol ids: 92 rows, 90 kept" "$log"
  expect "the run record says how each was read" grep -q '"taxon": \[10116, 6239\]' \
    "$work/out/runs/Rat_vs_Worm/seed1/polish.txt_run.json"
  ;;

refusals)
  # YAML replacing top-level keys of the base | words of the expected message
  while IFS='|' read -r change message; do
    derive_config "$work/base.yaml" "$change" "$work/bad.yaml"
    if snake "$work" local "$work/bad.yaml" "$work/bad.log" --dry-run >/dev/null; then
      fail "$change was taken"
    else
      expect "$change is refused: $message" grep -q -F "$message" "$work/bad.log"
    fi
  done <<'EOF'
{threds: 2}|unknown configuration keys: threds
{networks: {A: /dev/null}}|networks must map at least two names
{networks: {A_vs_B: /dev/null, C: /dev/null}}|network name 'A_vs_B'
{networks: {A: {file: /dev/null, organism: 9606}, C: /dev/null}}|network A: a file path, or a mapping of file and any of taxon, identifier, interaction_type, min_score (not organism)
{networks: {A: {taxon: 9606}, C: /dev/null}}|network A: a file path, or a mapping of file and any of taxon, identifier, interaction_type, min_score (file is missing)
{pairs: [[SPombe, Mouse]]}|'Mouse' is not among the networks
{pairs: [[SPombe, SPombe]]}|is not two different network names
{pair_files: [{networks: [SPombe, DRerio], truth: t, node_sim: a, node_sim_pairs: b}]}|node_sim or node_sim_pairs, not both
{pairs: [[SPombe, DRerio]], pair_files: [{networks: [SPombe, RNorvegicus], truth: t}]}|is not one of the pairs aligned
{strategy: align, mpi: true}|it needs strategy: polish
{strategy: anneal}|strategy 'anneal': polish or align
{strategy: align}|strategy align with iterations needs generations
{seeds: [-1]}|seeds must be a list of non-negative integers
{go: annotations.gaf}|go and go_ontology come together
{node_sim_go: jaccard}|node_sim_go needs go and go_ontology
{node_sim_go: cosine}|node_sim_go 'cosine': jaccard or resnik
{bin_dir: /nonexistent}|/nonexistent/tavro-cli is not an executable program
{mpi: true, tavro_mpi: /nonexistent/tavro-mpi}|/nonexistent/tavro-mpi is not an executable program
EOF
  ;;

mpi)
  [ -n "$mpi" ] || { echo "SKIPPED: tavro-mpi was not built (CMake found no MPI)"; exit 77; }
  require_commands mpirun
  # Open MPI refuses root unless told; the test may run as root.
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  derive_config "$work/base.yaml" "{mpi: true, tasks: 2, cpus_per_task: 1, tavro_mpi: $mpi,
    mpi_launcher: mpirun, seeds: [1], pairs: [[SPombe, DRerio], [SPombe, RNorvegicus]]}" \
    "$work/mpi.yaml"
  expect "two pairs polished as 2-rank MPI jobs" snake "$work" local "$work/mpi.yaml" "$work/mpi.log"
  expect "their rows are tavro-cli score of their files, each run over 2 ranks" \
    "${check[@]}" results "$work" "$work/mpi.yaml" "$cli" 2
  expect "each launched by mpirun --oversubscribe -np 2" \
    [ "$(cat "$work"/out/logs/polish/*.log | grep -c -x "Launcher: mpirun --oversubscribe --bind-to none -np 2")" = 2 ]
  ;;

*) echo "local.sh: unknown mode $mode" >&2; exit 2 ;;
esac
finish
