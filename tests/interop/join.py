#!/usr/bin/python3
"""The node table joined to the conserved-subgraph SIF the way pandas users join them.

  join.py TAVRO_CLI SCRATCH

Runs align, polish and score on a small pair whose node names pandas likes to
reinterpret (numbers, "NA", "nan", names with dots), reads each SIF and its
PREFIX_nodes.tsv with pandas' defaults, merges every SIF node on the table's
key column and checks that every node is found and that the matched rows name
the node and its image the SIF names. Exit status 1 listing what failed.
"""
import os
import random
import subprocess
import sys

import pandas as pd


def write_pair(folder):
    """Network 2 a random graph of 40 nodes, Network 1 a renamed copy of 30 of them."""
    rng = random.Random(5)
    names2 = [str(851000 + k) for k in range(36)] + ["NA", "nan", "YAL001.C", "null"]
    edges2 = set()
    while len(edges2) < 110:
        a, b = rng.sample(range(len(names2)), 2)
        edges2.add((min(a, b), max(a, b)))
    names1 = ["NA", "1", "2.5", "gene.1"] + ["p%d" % k for k in range(26)]
    keep = {v: names1[k] for k, v in enumerate(rng.sample(range(len(names2)), len(names1)))}
    lines1 = ["%s\t%s" % (keep[a], keep[b]) for a, b in sorted(edges2) if a in keep and b in keep]
    lines2 = ["%s\t%s" % (names2[a], names2[b]) for a, b in sorted(edges2)]
    net1, net2 = os.path.join(folder, "one.el"), os.path.join(folder, "two.el")
    with open(net1, "w") as f:
        f.write("\n".join(lines1) + "\n")
    with open(net2, "w") as f:
        f.write("\n".join(lines2) + "\n")
    return net1, net2


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("FAIL: %s\n%s" % (" ".join(command), done.stderr))


def check_join(label, sif_path, nodes_path):
    """The faults of one SIF and its node table, as lines."""
    sif = pd.read_csv(sif_path, sep=" ", header=None, names=["source", "interaction", "target"])
    table = pd.read_csv(nodes_path, sep="\t")
    if len(sif) == 0:
        return ["%s: the SIF has no edge, nothing to join" % label]
    nodes = pd.DataFrame({"key": pd.concat([sif["source"], sif["target"]]).unique()})
    joined = nodes.merge(table, on="key", how="left", indicator=True)
    faults = []
    missing = joined[joined["_merge"] != "both"]["key"].tolist()
    if missing:
        faults.append("%s: %d of %d SIF nodes not in the key column of %s (first: %r)"
                      % (label, len(missing), len(nodes), nodes_path, missing[0]))
    # The key is the node and its image as the table names them, read as text.
    text = pd.read_csv(nodes_path, sep="\t", dtype=str, keep_default_na=False)
    aligned = text[text["image"] != ""]
    wrong = aligned[aligned["key"] != aligned["node"] + "=" + aligned["image"]]
    if len(wrong):
        faults.append("%s: key is not node=image in %d rows (first: %r)"
                      % (label, len(wrong), wrong.iloc[0].tolist()))
    if table["key"].duplicated().any():
        faults.append("%s: repeated keys" % label)
    return faults


def main():
    cli, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    net1, net2 = write_pair(scratch)
    nets = ["--net1", net1, "--net2", net2]
    out = os.path.join(scratch, "out")
    os.makedirs(out, exist_ok=True)
    run([cli, "align", *nets, "--out-dir", out, "--prefix", "ga", "--pop-size", "30",
         "--generations", "20", "--seed", "3", "--threads", "1", "--quiet"])
    polished = os.path.join(out, "p.aln")
    run([cli, "polish", *nets, "--random-start", "--iterations", "20000", "--seed", "3",
         "--threads", "1", "--out", polished, "--quiet"])
    sif = os.path.join(out, "p.sif")
    run([cli, "score", *nets, "--alignment", polished, "--conserved", sif,
         "--out", os.path.join(out, "s")])
    faults = []
    faults += check_join("align", os.path.join(out, "ga_final_visualize.sif"),
                         os.path.join(out, "ga_nodes.tsv"))
    # polish writes no SIF of its own: score's SIF is of the same alignment.
    faults += check_join("polish", sif, polished + "_nodes.tsv")
    faults += check_join("score", sif, os.path.join(out, "s_nodes.tsv"))
    for f in faults:
        print("FAIL: " + f)
    if faults:
        return 1
    print("every SIF node of align, polish and score found in its node table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
