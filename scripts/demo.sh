#!/usr/bin/env bash
# Builds quillmar, generates the demo data set and runs the toolkit on it.
# Everything goes to demo-output/ at the top of the repository.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
out="$here/demo-output"
bash "$here/scripts/build.sh" "$build"

python3 "$here/scripts/make_demo_data.py" "$out"
"$build/tests/quillmar_fixture" bam "$out/rna.sam" "$out/rna.bam"
"$build/tests/quillmar_fixture" fasta-index "$out/genome.fa"
rm -f "$out/rna.sam"

quillmar="$build/quillmar"
"$quillmar" junctions extract -o "$out/junctions.bed" "$out/rna.bam"

echo
echo "Demo data:  $out/genome.fa, $out/genes.gtf, $out/rna.bam"
echo "Junctions:  $out/junctions.bed ($(wc -l < "$out/junctions.bed") junctions, BED12)"
