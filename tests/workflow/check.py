#!/usr/bin/python3
"""Checks of a finished workflow run, for the workflow tests.

  check.py results WORKDIR CONFIG TAVRO_CLI [RANKS]
      summary.tsv against tavro-cli score of the same files (run here), the run records,
      the pair order from tavro-cli info, the best alignments and the heat map; with RANKS,
      that every run was tavro-mpi over that many ranks
  check.py jobs LOG
      the jobs a snakemake run started, one "rule wildcards" line each, from its output
  check.py stamp WORKDIR OUT_DIR
      modification times of every file under OUT_DIR, as JSON (for "changed")
  check.py changed WORKDIR OUT_DIR STAMP
      the files made or replaced since STAMP, one a line
  check.py derive CONFIG YAML
      CONFIG with the top-level keys of the YAML text replaced, on standard output

Exit status 1 with every fault found listed; 0 otherwise.
"""
import itertools
import json
import os
import re
import subprocess
import sys

import yaml

COLUMNS = ["pair", "seed", "S3", "EC", "ICS", "LCCS", "known_pairs_recovered",
           "wall_seconds", "processor_seconds", "run_record"]
# summary column: the line of tavro-cli score that must give it
SCORE_LINES = {"S3": "S3_score", "EC": "EC_score", "ICS": "ICS_score", "LCCS": "lccs_edges",
               "known_pairs_recovered": "truth_pairs_recovered"}
faults = []


def fault(message):
    faults.append(message)


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"check.py: {' '.join(command)} failed ({done.returncode}): {done.stderr}")
    return done.stdout


def file_and_reading(entry, suffix=""):
    """A network of the configuration: its file and its reading options (for one of a pair
    with SUFFIX "1" or "2")."""
    if isinstance(entry, str):
        return entry, []
    options = []
    for key in ("taxon", "identifier", "interaction_type", "min_score"):
        if entry.get(key) is not None:
            options += ["--" + key.replace("_", "-") + suffix, str(entry[key])]
    return entry["file"], options


def nodes_of(tavro_cli, entry):
    path, options = file_and_reading(entry)
    sizes = re.findall(r"(\d+) vertices, \d+ edges, \d+ duplicate",
                       run(tavro_cli, "info", *options, path))
    return int(sizes[-1])


def score_lines(tavro_cli, entry1, entry2, alignment, truth, similarity):
    net1, reading1 = file_and_reading(entry1, "1")
    net2, reading2 = file_and_reading(entry2, "2")
    command = [tavro_cli, "score", "--net1", net1, "--net2", net2, "--alignment", alignment]
    command += reading1 + reading2
    command += (["--truth", truth] if truth else []) + similarity
    values = {}
    for line in run(*command).splitlines():
        words = line.split()
        if len(words) == 2:
            values[words[0]] = words[1]
    return values


def results(workdir, config_path, tavro_cli, ranks=None):
    with open(config_path) as f:
        config = yaml.safe_load(f)
    os.chdir(workdir)
    out = config.get("out_dir", "results")
    networks = config["networks"]
    seeds = [str(s) for s in config["seeds"]]
    nodes = {name: nodes_of(tavro_cli, path) for name, path in networks.items()}
    listed = config.get("pairs", "all")
    unordered = (itertools.combinations(networks, 2) if listed == "all" else listed)
    # Network 1 is the one of fewer nodes, whatever order the configuration gives.
    pairs = {}
    for a, b in unordered:
        net1, net2 = sorted((a, b), key=lambda n: (nodes[n], n))
        pairs[f"{net1}_vs_{net2}"] = (net1, net2)
    extras = {frozenset(e["networks"]): e for e in config.get("pair_files", [])}

    with open(f"{out}/summary.tsv") as f:
        lines = f.read().splitlines()
    if not lines or lines[0].split("\t") != COLUMNS:
        fault(f"summary header {lines[:1]}, expected {COLUMNS}")
        return
    rows = [dict(zip(COLUMNS, line.split("\t"))) for line in lines[1:]]
    expected = sorted((p, s) for p in pairs for s in seeds)
    found = sorted((r["pair"], r["seed"]) for r in rows)
    if found != expected:
        fault(f"summary rows {found}, expected {expected}")

    best_s3 = {}
    for row in rows:
        where = f"{row['pair']} seed {row['seed']}"
        if row["pair"] not in pairs:
            continue
        net1, net2 = pairs[row["pair"]]
        with open(row["run_record"]) as f:
            record = json.load(f)
        if str(record["seed"]) != row["seed"]:
            fault(f"{where}: run record {row['run_record']} has seed {record['seed']}")
        if ranks is not None:
            program = os.path.basename(record["command_line"][0])
            if program != "tavro-mpi" or str(record["parameters"].get("ranks")) != ranks:
                fault(f"{where}: run by {program} over {record['parameters'].get('ranks')} "
                      f"ranks, expected tavro-mpi over {ranks}")
        for column, key in (("wall_seconds", "wall_seconds"), ("processor_seconds", "processor_seconds")):
            if float(row[column]) != float(record[key]):
                fault(f"{where}: {column} {row[column]}, run record {record[key]}")
        alignment = record["outputs"][0]
        if record["command"] == "align":
            alignment = [o for o in record["outputs"] if o.endswith("_final_alignment.txt")][0]
        extra = extras.get(frozenset((net1, net2)), {})
        similarity = []
        for key in ("node_sim", "node_sim_pairs"):
            if key in extra:
                similarity += ["--" + key.replace("_", "-"), extra[key]]
        if "alpha" in extra:
            similarity += ["--alpha", str(extra["alpha"])]
        mine = score_lines(tavro_cli, networks[net1], networks[net2], alignment,
                           extra.get("truth"), similarity)
        for column, key in SCORE_LINES.items():
            want = mine.get(key, "NA")
            if row[column] != want:
                fault(f"{where}: {column} {row[column]!r}, tavro-cli score gives {want!r}")
        if float(row["S3"]) > best_s3.get(row["pair"], (-1.0, None))[0]:
            best_s3[row["pair"]] = (float(row["S3"]), alignment)

    for pair, (_, alignment) in best_s3.items():
        with open(f"{out}/best/{pair}.txt", "rb") as a, open(alignment, "rb") as b:
            if a.read() != b.read():
                fault(f"best/{pair}.txt is not {alignment}, the alignment of the highest S3")
    with open(f"{out}/best_s3.png", "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fault(f"best_s3.png is not a PNG file (starts {head[:8]!r})")
    elif min(int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")) < 100:
        fault("best_s3.png is smaller than 100 pixels across")


def jobs(log_path):
    """'rule wildcards' for every job in a snakemake log (its 'rule NAME:' blocks)."""
    started, rule = [], None
    with open(log_path) as f:
        for line in f:
            match = re.match(r"^(?:local)?(?:rule|checkpoint) (\w+):$", line.rstrip())
            if match:
                rule = match.group(1)
                started.append([rule, ""])
            elif rule and line.strip().startswith("wildcards:"):
                started[-1][1] = line.split(":", 1)[1].strip()
            elif not line.strip():
                rule = None
    for rule, wildcards in started:
        print(f"{rule} {wildcards}".rstrip())


def stamps(out):
    return {os.path.join(d, n): os.stat(os.path.join(d, n)).st_mtime_ns
            for d, _, names in os.walk(out) for n in names}


def main():
    command, *args = sys.argv[1:] or [""]
    if command == "results" and len(args) in (3, 4):
        results(*args)
    elif command == "jobs" and len(args) == 1:
        jobs(*args)
    elif command == "stamp" and len(args) == 2:
        os.chdir(args[0])
        json.dump(stamps(args[1]), sys.stdout)
    elif command == "changed" and len(args) == 3:
        with open(args[2]) as f:
            before = json.load(f)
        os.chdir(args[0])
        for path, stamp in sorted(stamps(args[1]).items()):
            if before.get(path) != stamp:
                print(path)
    elif command == "derive" and len(args) == 2:
        with open(args[0]) as f:
            config = yaml.safe_load(f)
        config.update(yaml.safe_load(args[1]))
        yaml.safe_dump(config, sys.stdout)
    else:
        sys.exit(__doc__)
    for message in faults:
        print(f"FAULT: {message}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
