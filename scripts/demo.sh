#!/usr/bin/env bash
# Builds quillmar, generates the demo data set and runs the toolkit on it,
# then runs the cohort workflow on a generated cohort of eight samples.
# Everything goes to demo-output/ at the top of the repository, or to the
# folder given as the argument.
# Usage: scripts/demo.sh [output_dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
out="${1:-$here/demo-output}"
bash "$here/scripts/build.sh" "$build"

python3 "$here/scripts/make_demo_data.py" "$out"
for sample in rna tumor_dna tumor_rna; do
    "$build/tests/quillmar_fixture" bam "$out/$sample.sam" "$out/$sample.bam"
    rm -f "$out/$sample.sam"
done
"$build/tests/quillmar_fixture" fasta-index "$out/genome.fa"

quillmar="$build/quillmar"
# Each command's settings echo and messages (standard error) go to a log
# beside its output; a failing command shows its log.
run_logged() {
    local log="$out/$1.log"; shift
    if ! "$@" 2> "$log"; then
        cat "$log" >&2
        echo "demo: failed: $*" >&2
        exit 1
    fi
}

run_logged junctions_extract "$quillmar" junctions extract -o "$out/junctions.bed" "$out/rna.bam"
run_logged junctions_annotate "$quillmar" junctions annotate -o "$out/junctions.annotated.tsv" \
    "$out/junctions.bed" "$out/genome.fa" "$out/genes.gtf"
run_logged variants_annotate "$quillmar" variants annotate -o "$out/variants.annotated.vcf" \
    "$out/variants.vcf" "$out/genes.gtf"
run_logged cis_splice_effects "$quillmar" cis-splice-effects identify -o "$out/cis_splice_effects.tsv" \
    -j "$out/cis_splice_effects.bed" -v "$out/cis_splice_effects.vcf" \
    "$out/variants.vcf" "$out/rna.bam" "$out/genome.fa" "$out/genes.gtf"
run_logged cis_ase "$quillmar" cis-ase identify -o "$out/cis_ase.vcf" "$out/somatic.vcf" "$out/polymorphisms.vcf" \
    "$out/tumor_dna.bam" "$out/tumor_rna.bam" "$out/genome.fa" "$out/genes.gtf"

run_logged report /usr/bin/python3 "$here/report/make_report.py" sample --dir "$out" --name demo \
    --rna-bam "$out/rna.bam" --ase-rna-bam "$out/tumor_rna.bam" --dna-bam "$out/tumor_dna.bam" \
    --reference "$out/genome.fa" --annotation "$out/genes.gtf"

lines() { grep -vc '^#' "$1" || true; }
echo
echo "Demo data:   $out/genome.fa, $out/genes.gtf, $out/rna.bam, $out/variants.vcf"
echo "Junctions:   $out/junctions.bed ($(lines "$out/junctions.bed") junctions, BED12)"
echo "Annotated:   $out/junctions.annotated.tsv ($(( $(wc -l < "$out/junctions.annotated.tsv") - 1 )) junctions with motif, anchor and genes)"
echo "Variants:    $out/variants.annotated.vcf ($(lines "$out/variants.annotated.vcf") variants with splice-region INFO)"
echo "Cis splice:  $out/cis_splice_effects.tsv ($(( $(wc -l < "$out/cis_splice_effects.tsv") - 1 )) junctions not in the annotation near splice variants),"
echo "             $out/cis_splice_effects.bed (the same as BED12), $out/cis_splice_effects.vcf (the splice-relevant variants)"
echo "Cis ASE:     $out/cis_ase.vcf ($(lines "$out/cis_ase.vcf") ASE candidate(s)), commentary in $out/cis_ase.log"
echo "Report:      $out/report.html (open it in a browser: every hit in a genome view)"
echo "Logs:        $out/*.log (settings and messages of each command)"

# The cohort: eight samples through the workflow on this machine.
cohort="$out/cohort"
bash "$here/scripts/demo_cohort.sh" "$build" "$cohort"
if ! (cd "$cohort" && /usr/bin/python3 -m snakemake -s "$here/workflow/Snakefile" --configfile config.yaml \
        --config quillmar="$quillmar" --cores "$(nproc)" --profile "$here/workflow/profiles/local" \
        > workflow.log 2>&1); then
    tail -n 40 "$cohort/workflow.log" >&2
    echo "demo: the cohort workflow failed; its log is $cohort/workflow.log" >&2
    exit 1
fi
results="$cohort/results"
# The table's intron is 0-based and half-open, as in BED; printed 1-based and
# inclusive, as every region text of the toolkit and the review page.
top="$(awk -F '\t' 'NR == 2 { printf "%s:%s %s>%s with intron %s:%d-%s (%s), p = %s, depth p = %s", $1, $2, $3, $4, $1, $5 + 1, $6, $7, $16, $19 }' \
    "$results/cohort/variant_junctions.tsv")"
echo "Cohort:      $cohort/samples.tsv (8 samples), config.yaml; workflow log $cohort/workflow.log"
echo "             per sample: $results/samples/<sample>/ (the five commands' outputs and logs/)"
echo "Cohort outputs: $results/cohort/"
echo "             junction_counts.tsv.gz ($(( $(zcat "$results/cohort/junction_counts.tsv.gz" | wc -l) - 1 )) introns x 8 samples, tabix-indexed)"
echo "             variant_junctions.tsv ($(( $(wc -l < "$results/cohort/variant_junctions.tsv") - 1 )) variant-junction pairs; first: $top)"
echo "             report.html (the review report of the cohort; one per sample with variants in samples/<sample>/)"
