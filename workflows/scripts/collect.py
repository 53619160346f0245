#!/usr/bin/python3
"""The workflow's tables and heat map, read from the tools' own files.

  collect.py summary --row PAIR SEED SCORE_STATS RUN_RECORD ... --out summary.tsv
  collect.py best --stats S... --alignments A... --out best.txt --source best.source
  collect.py heatmap --summary summary.tsv --networks N... --pair NET1 NET2 PAIR ... --out map.png

Scores are copied as tavro-cli score wrote them (its statistics record); times as the
alignment's run record (PREFIX_run.json) holds them. Nothing is scored here.
"""
import argparse
import json
import math
import shutil
import sys

COLUMNS = ["pair", "seed", "S3", "EC", "ICS", "LCCS", "known_pairs_recovered",
           "wall_seconds", "processor_seconds", "run_record"]
# After those when the scores measured GO agreement (score --go).
GO_COLUMNS = ["go_pairs_annotated", "go_shared_fraction", "go_shared_fraction_z",
              "go_jaccard_mean", "go_jaccard_mean_z", "go_resnik_mean", "go_resnik_mean_z"]


def read_stats(path):
    """The 'name value' lines of a statistics record."""
    values = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) == 2:
                values[words[0]] = words[1]
    for name in ("S3_score", "EC_score", "ICS_score", "lccs_edges"):
        if name not in values:
            sys.exit(f"collect.py: {path} has no {name} line: not a score statistics record")
    return values


def summary(args):
    rows = [(pair, seed, read_stats(stats_path), record_path)
            for pair, seed, stats_path, record_path in args.row]
    go = any("go_shared_fraction" in stats for _, _, stats, _ in rows)
    with open(args.out, "w") as out:
        out.write("\t".join(COLUMNS + (GO_COLUMNS if go else [])) + "\n")
        for pair, seed, stats, record_path in rows:
            with open(record_path) as f:
                record = json.load(f)
            row = [pair, seed, stats["S3_score"], stats["EC_score"], stats["ICS_score"],
                   stats["lccs_edges"], stats.get("truth_pairs_recovered", "NA"),
                   repr(record["wall_seconds"]), repr(record["processor_seconds"]), record_path]
            if go:
                row += [stats.get(name, "NA") for name in GO_COLUMNS]
            out.write("\t".join(row) + "\n")


def best(args):
    if len(args.stats) != len(args.alignments) or not args.stats:
        sys.exit("collect.py best: one statistics record for each alignment")
    scored = [(float(read_stats(s)["S3_score"]), i) for i, s in enumerate(args.stats)]
    # The highest S3; on a tie the first listed (the lowest seed).
    top, index = max(scored, key=lambda t: (t[0], -t[1]))
    shutil.copyfile(args.alignments[index], args.out)
    with open(args.source, "w") as f:
        f.write(f"alignment\t{args.alignments[index]}\nS3\t{read_stats(args.stats[index])['S3_score']}\n")


def heatmap(args):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    best_s3 = {}
    with open(args.summary) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            best_s3[row["pair"]] = max(best_s3.get(row["pair"], -1.0), float(row["S3"]))
    index = {n: i for i, n in enumerate(args.networks)}
    size = len(args.networks)
    grid = [[math.nan] * size for _ in range(size)]
    for net1, net2, pair in args.pair:
        if pair in best_s3:
            # Row Network 1, column Network 2, mirrored so that either order reads it.
            grid[index[net1]][index[net2]] = grid[index[net2]][index[net1]] = best_s3[pair]

    cell = max(0.6, min(1.2, 8.0 / size))
    fig, ax = plt.subplots(figsize=(2.5 + cell * size, 1.5 + cell * size))
    image = ax.imshow(grid, cmap="viridis", vmin=0.0, vmax=1.0)
    ax.set_xticks(range(size), args.networks, rotation=45, ha="right")
    ax.set_yticks(range(size), args.networks)
    for i in range(size):
        for j in range(size):
            if not math.isnan(grid[i][j]):
                ax.text(j, i, f"{grid[i][j]:.3f}", ha="center", va="center",
                        color="black" if grid[i][j] > 0.6 else "white", fontsize=8)
    fig.colorbar(image, ax=ax, label="best S3 over the seeds")
    ax.set_title("Best S3 per pair")
    fig.tight_layout()
    fig.savefig(args.out, format="png", dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("summary")
    p.add_argument("--row", nargs=4, action="append", required=True,
                   metavar=("PAIR", "SEED", "SCORE_STATS", "RUN_RECORD"))
    p.add_argument("--out", required=True)
    p = commands.add_parser("best")
    p.add_argument("--stats", nargs="+", required=True)
    p.add_argument("--alignments", nargs="+", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--source", required=True)
    p = commands.add_parser("heatmap")
    p.add_argument("--summary", required=True)
    p.add_argument("--networks", nargs="+", required=True)
    p.add_argument("--pair", nargs=3, action="append", required=True,
                   metavar=("NET1", "NET2", "PAIR"))
    p.add_argument("--out", required=True)
    args = parser.parse_args()
    {"summary": summary, "best": best, "heatmap": heatmap}[args.command](args)


if __name__ == "__main__":
    main()
