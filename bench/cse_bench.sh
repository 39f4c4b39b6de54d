#!/usr/bin/env bash
# cis-splice-effects identify against its floor: one `samtools view -c` pass
# over the alignments plus the command's own GTF load (the command on a VCF
# with no variant), measured as one command. The scaling table runs 1k to 16k
# splice-relevant variants over the GENCODE-sized generated annotation and a
# 2M-read generated RNA BAM at -w 0 (exon windows), -w 500 and -w 5000, and
# prints each time as a ratio to the floor.
#
# usage: bench/cse_bench.sh [real_data_dir [real_variants.vcf]]
#   real_data_dir holds SRR873822_chr21_9900000-10000000.bam, chr21_rebuilt.fa.gz
#   and genes_chr21.gtf; without a VCF, every exon-boundary variant of that GTF
#   (both bases on either side of every exon end) is generated.
# Environment: QUILLMAR=path runs that binary instead of building this tree;
# CSE_BENCH_WORK=dir keeps the generated inputs there and reuses them;
# CSE_BENCH_PAIRS=n sets the number of paired runs on the real data (15);
# CSE_DENSE_GENERATOR=path/make_dense_bench.sh adds the junction-dense data
# set that script writes (a directory of genome.fa, genes.gtf, reads.bam and
# cis16k.vcf; generated into the work directory once and reused), measured
# against its floor in the same way, in a table and paired.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
real_dir="${1:-}"
real_vcf="${2:-}"
use_work_dir CSE_BENCH_WORK

if [ -n "${QUILLMAR:-}" ]; then
    quillmar="$QUILLMAR"
else
    build_quillmar
fi

if [ ! -s "$work/rna.bam.bai" ]; then
    echo "Generating the annotation, the variants and 2M reads in $work ..." >&2
    python3 "$here/bench/generators/make_annotation.py" "$work" 60000 200000 1200000 1 0.1
    samtools faidx "$work/genome.fa"
    python3 "$here/bench/generators/make_variants.py" "$work/genes.gtf" "$work/genome.fa.fai" 100000 1.0 > "$work/variants.vcf"
    python3 "$here/bench/generators/make_rna_sam.py" "$work/genes.gtf" "$work/genome.fa.fai" 2000000 |
        samtools view -b -o "$work/rna.bam" -
    samtools index "$work/rna.bam"
fi

# The splice-relevant variants, then n of them spread evenly over the genome.
if [ ! -s "$work/v16000.vcf" ]; then
    "$quillmar" variants annotate -o "$work/annotated.vcf" "$work/variants.vcf" "$work/genes.gtf" 2> /dev/null
    grep '^#' "$work/variants.vcf" > "$work/empty.vcf"
    paste <(grep -v '^#' "$work/variants.vcf") <(grep -v '^#' "$work/annotated.vcf" | sed 's/.*annotations=//' | cut -f1) |
        awk -F'\t' '$NF != "NA"' | cut -f1-8 > "$work/relevant.body"
    total=$(wc -l < "$work/relevant.body")
    for n in 1000 2000 4000 8000 16000; do
        { cat "$work/empty.vcf"
          awk -v n="$n" -v t="$total" 'BEGIN { step = t / n } NR - 1 >= k * step && c < n { print; c++; k++ }' \
              "$work/relevant.body"; } > "$work/v$n.vcf"
    done
fi

# Runs that take a few milliseconds are timed over $repeat runs in a row, so
# that the timer's 10 ms steps do not decide the ratio.
repeat=1

cse() {  # cse <label> <vcf> <bam> <fasta> <gtf> [options]
    local label="$1" vcf="$2" bam="$3" fa="$4" gtf="$5"
    shift 5
    measure "$label" sh -c 'n=$1; shift; for _ in $(seq "$n"); do "$@" || exit 1; done' sh "$repeat" \
        "$quillmar" cis-splice-effects identify "$@" -o "$work/out.tsv" "$vcf" "$bam" "$fa" "$gtf"
}

floor() {  # floor <label> <bam> <fasta> <gtf> [vcf whose header the floor's empty VCF takes]
    local label="$1" bam="$2" fa="$3" gtf="$4" header="${5:-$work/empty.vcf}"
    grep '^#' "$header" > "$work/floor.vcf"
    measure "$label" sh -c 'for _ in $(seq "$6"); do
            samtools view -c "$1" > /dev/null && "$2" cis-splice-effects identify -o /dev/null "$3" "$1" "$4" "$5" || exit 1
        done' sh "$bam" "$quillmar" "$work/floor.vcf" "$fa" "$gtf" "$repeat"
}

ratio() { awk -v t="${wall_time[$1]}" -v f="${wall_time[$2]}" 'BEGIN { printf "%.2f", (f > 0 ? t / f : 0) }'; }

# One data set against its floor at the three window sizes: the medians'
# ratios in a row of a table, then the same runs paired with the floor,
# A B A B ...: the machine's drift between separate medians can move the
# ratio more than the command does. Each side is $repeat runs in a row.
# data_set <name> <vcf> <bam> <fasta> <gtf>
data_set() {
    local name="$1" vcf="$2" bam="$3" fa="$4" gtf="$5"
    floor "$name floor" "$bam" "$fa" "$gtf" "$vcf"
    echo
    echo "$name, $(grep -vc '^#' "$vcf") variants: time / floor (floor ${wall_time[$name floor]} s for $repeat runs)"
    printf "%-10s %10s %10s %10s\n" "" "-w 0" "-w 500" "-w 5000"
    local row=() w
    for w in 0 500 5000; do
        cse "$name w$w" "$vcf" "$bam" "$fa" "$gtf" -w "$w"
        row+=("$(ratio "$name w$w" "$name floor")")
    done
    printf "%-10s %10s %10s %10s\n" "$name" "${row[0]}x" "${row[1]}x" "${row[2]}x"

    cat > "$work/floor_run.sh" <<EOS
#!/bin/sh
for _ in \$(seq $repeat); do
    samtools view -c "$bam" > /dev/null && "$quillmar" cis-splice-effects identify -o /dev/null "$work/floor.vcf" "$bam" "$fa" "$gtf" 2> /dev/null || exit 1
done
EOS
    cat > "$work/set_run.sh" <<EOS
#!/bin/sh
for _ in \$(seq $repeat); do
    "$quillmar" cis-splice-effects identify -w "\$1" -o "$work/out.tsv" "$vcf" "$bam" "$fa" "$gtf" 2> /dev/null || exit 1
done
EOS
    chmod +x "$work/floor_run.sh" "$work/set_run.sh"
    local table_runs="$runs"
    runs="${CSE_BENCH_PAIRS:-15}"
    echo
    echo "$name, paired with the floor ($runs pairs of $repeat runs each side):"
    for w in 0 500 5000; do
        paired "$name -w $w" "floor" "$work/set_run.sh $w" "$work/floor_run.sh"
    done
    runs="$table_runs"
}

floor "floor" "$work/rna.bam" "$work/genome.fa" "$work/genes.gtf"
echo
echo "cis-splice-effects identify on 2M reads: time / floor (floor ${wall_time[floor]} s; median of $runs runs)"
printf "%-10s %10s %10s %10s %14s\n" "variants" "-w 0" "-w 500" "-w 5000" "peak MB (-w 0)"
for n in 1000 2000 4000 8000 16000; do
    row=()
    for w in 0 500 5000; do
        cse "v$n w$w" "$work/v$n.vcf" "$work/rna.bam" "$work/genome.fa" "$work/genes.gtf" -w "$w"
        row+=("$(ratio "v$n w$w" floor)")
    done
    printf "%-10s %10s %10s %10s %14s\n" "$n" "${row[0]}x" "${row[1]}x" "${row[2]}x" "${peak_mb[v$n w0]}"
done

if [ -n "$real_dir" ]; then
    bam="$real_dir/SRR873822_chr21_9900000-10000000.bam"
    fa="$real_dir/chr21_rebuilt.fa.gz"
    gtf="$real_dir/genes_chr21.gtf"
    if [ -z "$real_vcf" ]; then
        real_vcf="$work/real_variants.vcf"
        {
            printf '##fileformat=VCFv4.2\n##contig=<ID=chr21,length=48129895>\n'
            printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
            awk -F'\t' '!/^#/ && $3 == "exon" {
                    if ($4 > 1) print $1 "\t" ($4 - 1)
                    print $1 "\t" $4; print $1 "\t" $5; print $1 "\t" ($5 + 1) }' "$gtf" |
                sort -k1,1 -k2,2n -u | awk -F'\t' '{ print $1 "\t" $2 "\t.\tA\tC\t50\tPASS\t." }'
        } > "$real_vcf"
    fi
    repeat=20
    data_set "chr21" "$real_vcf" "$bam" "$fa" "$gtf"
fi

if [ -n "${CSE_DENSE_GENERATOR:-}" ]; then
    dense="$work/dense"
    if [ ! -s "$dense/cis16k.vcf" ]; then
        echo "Generating the junction-dense data set in $dense ..." >&2
        bash "$CSE_DENSE_GENERATOR" "$dense" > /dev/null
    fi
    repeat=1
    data_set "dense" "$dense/cis16k.vcf" "$dense/reads.bam" "$dense/genome.fa" "$dense/genes.gtf"
fi
