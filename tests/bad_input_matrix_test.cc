// Every command against every kind of damaged input: each row says how the
// run must end. Nothing may crash, hang, or end with status 0 after losing
// input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>

#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_quillmar;
using testing_support::truncate_file;
using testing_support::write_file;

// A linear congruential generator with a fixed seed gives the same 5000 bases on each run, so the
// tests can spell out coordinates and whole messages. The read sequences and most REF alleles are
// cut from this string and follow it by themselves. The length does not: 5000 also stands as a
// literal in the SAM headers, the ##contig lines and the .fai texts, and has to be changed there
// too.
std::string make_reference() {
    std::string bases;
    uint32_t state = 777;
    for (int i = 0; i < 5000; ++i) {
        // Unsigned 32-bit arithmetic wraps modulo 2^32 by definition, so the growing product needs
        // no guard. From 777 the first step gives 857431357710, which reduces to 2732865806.
        state = state * 1103515245u + 12345u;
        // Bits 16 and 17 choose the base, because the lowest bits of a generator with a
        // power-of-two modulus repeat after a few steps. The first state, 2732865806, shifted
        // right by 16 is 41700, and 41700 % 4 is 0, so the sequence begins with A.
        bases += "ACGT"[(state >> 16) % 4];
    }
    return bases;
}

// Filled during static initialisation, before any test body runs. Within one source file such
// constants are initialised from top to bottom, so a new constant computed from this one has to
// stand below it.
const std::string kReference = make_reference();

// Makes one SAM line on the forward strand of chr1. pos1 counts from 1, as SAM does, and aligned
// is the number of read bases, not the reference span: 30M300N30M needs 60. The bases are taken
// from the reference in one run from pos1, so those after an N skip are not the ones the reference
// has there. The trailing XS:A:+ gives the strand of a spliced read.
std::string read_line(int n, int pos1, const std::string& cigar, int aligned, int alt_at = 0) {
    std::string seq = kReference.substr(pos1 - 1, aligned);
    // 0 means no mismatch, which works as a marker because positions start at 1. Any other value
    // must lie from pos1 to pos1 + aligned - 1, since it is turned into an index of seq without a
    // check.
    if (alt_at > 0) {
        // The substitute must differ from the reference whatever stands there: an A becomes G, and
        // any other base becomes A. With pos1 1590 and alt_at 1600 the base at index 10 is
        // changed.
        seq[alt_at - pos1] = seq[alt_at - pos1] == 'A' ? 'G' : 'A';
    }
    return "r" + std::to_string(n) + "\t0\tchr1\t" + std::to_string(pos1) + "\t60\t" + cigar + "\t*\t0\t0\t" +
           seq + "\t" + std::string(aligned, 'I') + "\tXS:A:+\n";
}

// Enough reads that the alignment files span several compressed blocks, so
// that cutting one in half leaves a readable start and a damaged end.
std::string alignments(bool spliced) {
    // The header declares chr1 alone, with the reference's length. The body holds 900 reads when
    // spliced is true (300 over the junction and 600 over the two sites) and 600 when it is false.
    // Both kinds of file thus share a header and the site reads but differ in what lies on the
    // first junction, which lets the index of one serve as a wrong index for the other.
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n";
    // Counts across both kinds of read, so each read name is used once. The first read is r0 in
    // either file, and beside_index_of looks for that name to find where the header stops.
    int n = 0;
    for (int copy = 0; copy < 300; ++copy) {
        if (spliced) {
            // The read covers 1171-1200, skips 1201-1500 and goes on at 1501-1530. The skip is
            // exactly the intron between the first two exons of gtf_text, so against that
            // annotation the junction is a known one, with a donor at 1201 and an acceptor at
            // 1500.
            sam += read_line(n++, 1171, "30M300N30M", 60);
        }
        for (int site : {1600, 2200}) {
            // The site falls at offset 10 to 29 of a 40-base read, so each read covers it. For
            // site 1600, copy 0 spans 1590-1629 and copy 19 spans 1571-1610; copy 20 starts the
            // cycle again. The varying starts keep the reads from being 300 duplicates of one
            // position.
            const int start = site - 10 - copy % 20;
            // Even copies carry the other base and odd copies the reference base, so each site is
            // covered by 150 reads of each kind, as a heterozygous site would be.
            sam += read_line(n++, start, "40M", 40, copy % 2 == 0 ? site : 0);
        }
    }
    return sam;
}

// Writes a VCF without sample columns. An empty list gives the header alone, which other helpers
// use as a prefix for records of their own. REF comes from kReference even when chrom is another
// name, and the ##contig line declares only the given chrom.
std::string vcf_text(const std::string& chrom, const std::vector<int>& positions) {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=" + chrom + ",length=5000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (int pos : positions) {
        // POS counts from 1 and the string from 0, hence pos - 1. A position more than one past
        // the end of the 5000 bases makes substr throw, which is why records at huge positions are
        // written by far_record with a fixed REF instead.
        text += chrom + "\t" + std::to_string(pos) + "\t.\t" + kReference.substr(pos - 1, 1) + "\tA\t.\t.\t.\n";
    }
    return text;
}

// One more record of a VCF at a position that 32 (or 31) bits cannot hold.
std::string far_record(long long pos) { return "chr1\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\n"; }

// A VCF whose header names a sample and whose second record lacks the
// sample columns.
std::string vcf_missing_samples_text() {
    // The header names one sample, S1. The record at 1201 has its FORMAT and sample columns and
    // the one at 1501 stops after INFO, so a reader gets through one good record before it meets
    // the short one. The indices 1200 and 1500 are those positions counted from 0.
    return "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
           "chr1\t1201\t.\t" + kReference.substr(1200, 1) + "\tA\t.\t.\t.\tGT\t0/1\n"
           "chr1\t1501\t.\t" + kReference.substr(1500, 1) + "\tA\t.\t.\t.\n";
}

// The base annotation: one gene G with one transcript T1 on the plus strand, its exons at
// 1001-1200, 1501-1700 and 2101-2300, hence introns at 1201-1500 and 1701-2100. Most of the
// annotation helpers below edit this text by searching for exact substrings. After a change of
// spacing, quoting or attribute order, the helpers that loop over matches would quietly return the
// text unchanged, while those that replace a single match would throw.
std::string gtf_text() {
    std::string text;
    for (const auto& span : {std::make_pair(1001, 1200), std::make_pair(1501, 1700), std::make_pair(2101, 2300)}) {
        text += "chr1\tt\texon\t" + std::to_string(span.first) + "\t" + std::to_string(span.second) +
                "\t.\t+\t.\tgene_id \"G\"; transcript_id \"T1\"; gene_name \"G\";\n";
    }
    return text;
}

// The second exon moved, so that the spliced reads make a novel junction
// (something for the BED12 output of cis-splice-effects).
std::string moved_exon_gtf_text() {
    std::string text = gtf_text();
    // Only the start of the second exon moves, from 1501 to 1511, and the replacement has the same
    // six characters in length. The spliced reads still resume at 1501, which is no longer an exon
    // start, so their junction keeps a known donor but loses its known acceptor. Were the pattern
    // absent, replace would throw std::out_of_range.
    text.replace(text.find("\t1501\t"), 6, "\t1511\t");
    return text;
}

// The same exons written the GFF3 way.
std::string gff3_text() {
    std::string text = "##gff-version 3\nchr1\tt\tmRNA\t1001\t2300\t.\t+\t.\tID=T1;gene_name=G\n";
    for (const auto& span : {std::make_pair(1001, 1200), std::make_pair(1501, 1700), std::make_pair(2101, 2300)}) {
        text += "chr1\tt\texon\t" + std::to_string(span.first) + "\t" + std::to_string(span.second) +
                "\t.\t+\t.\tParent=T1\n";
    }
    return text;
}

// The same exons under UCSC-less chromosome names ("1" for "chr1").
std::string unprefixed_gtf_text() {
    std::string text = gtf_text();
    // The tab in the pattern limits the match to the first column. Erasing three characters leaves
    // "1" and its tab at the same offset, so the search can resume from there without finding the
    // same line again.
    for (size_t at = text.find("chr1\t"); at != std::string::npos; at = text.find("chr1\t", at)) {
        text.erase(at, 3);
    }
    return text;
}

// The annotation with one exon line given twice; and with a gene name that
// holds a blank.
std::string repeated_exon_gtf_text() {
    std::string text = gtf_text();
    const size_t second = text.find("chr1\tt\texon\t1501");
    // The copied piece runs from the start of the line up to and including its line break, so the
    // result is four well-formed lines with the two equal ones next to each other. Leaving out the
    // + 1 would glue the copy to the original line.
    return text.insert(second, text.substr(second, text.find('\n', second) + 1 - second));
}
std::string blank_in_gene_name_gtf_text() {
    std::string text = gtf_text();
    // The loop ends because the new value begins with "G and a blank, which no longer matches "G"
    // with its closing quote, so resuming at the same offset cannot find the text just written.
    // The 13 is the length of gene_name, one blank and the three characters of the quoted G.
    for (size_t at = text.find("gene_name \"G\""); at != std::string::npos; at = text.find("gene_name \"G\"", at)) {
        text.replace(at, 13, "gene_name \"G one\"");
    }
    return text;
}

// The reference in lines of 60 bases, then a short sequence named other;
// where blanks_in names one of them, a blank ends each of its lines.
std::string reference_text_with_blanks(const std::string& blanks_in) {
    std::string text;
    for (const auto& sequence : {std::make_pair(std::string("chr1"), kReference),
                                 std::make_pair(std::string("other"), std::string(120, 'A'))}) {
        text += ">" + sequence.first + "\n";
        // The 5000 bases make 83 full lines and a last one of 20, and the 120 bases of other make
        // two full lines. A blank before the line break lengthens a full line from 61 bytes to 62
        // while the number of bases stays 60.
        for (size_t at = 0; at < sequence.second.size(); at += 60) {
            text += sequence.second.substr(at, 60) + (sequence.first == blanks_in ? " \n" : "\n");
        }
    }
    return text;
}

// A VCF holding one deletion of 19 bases from chr1:1190, over the end of the
// first exon (1200).
std::string deletion_vcf_text() {
    // An empty position list supplies the header. REF covers 1190-1208 and ALT keeps its first
    // base, as VCF writes a deletion, so the record starts inside the exon and ends eight bases
    // into the intron. A check that looked at POS alone would see a position ten bases before the
    // exon end.
    return vcf_text("chr1", {}) + "chr1\t1190\t.\t" + kReference.substr(1189, 19) + "\t" + kReference.substr(1189, 1) +
           "\t.\t.\t.\n";
}

// Enough comment lines before the exons that a bgzip copy spans two data
// blocks, the exons in the second.
std::string padded_gtf_text() {
    // Each comment line is 101 bytes, so the padding is 101000 bytes. A BGZF block holds at most
    // 65536 uncompressed bytes, so the padding cannot fit in one block, and a copy that ends after
    // the first block holds comments but no exon. Shortening the padding below that size would put
    // the exons back in the first block and defeat the tests that cut there.
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "#" + std::string(99, 'p') + "\n";
    }
    return text + gtf_text();
}

// The last exon of T1 put on another chromosome.
std::string two_chromosome_gtf_text() {
    std::string text = gtf_text();
    text.replace(text.rfind("chr1\t"), 4, "chr2");
    return text;
}

// Blank lines (one of them a lone carriage return) before and among the
// records of a VCF text.
std::string with_blank_lines(std::string vcf) {
    // The offset just after the #CHROM line, where the first record begins. The text must hold
    // that line and at least one record.
    const size_t body = vcf.find("\n", vcf.find("#CHROM")) + 1;
    // The later insertion comes first, because inserting at body would shift each offset after it.
    // For two records the result is a blank line, the first record, a line with only a carriage
    // return, another blank line, the second record and a final blank line.
    vcf.insert(vcf.find("\n", body) + 1, "\r\n\n");
    vcf.insert(body, "\n");
    return vcf + "\n";
}

// A record at POS 0, which VCF keeps for a telomere, before the records.
std::string with_telomere_record(std::string vcf) {
    // The record goes directly below the column line and so ahead of the others, which keeps the
    // positions of chr1 in ascending order. Its REF is N because no base of the sequence lies at
    // position 0.
    vcf.insert(vcf.find("\n", vcf.find("#CHROM")) + 1, "chr1\t0\t.\tN\tA\t.\t.\t.\n");
    return vcf;
}

std::string no_transcript_ids(std::string gtf) {
    // The pattern includes the blank in front, so the neighbouring attributes stay separated by
    // one blank. Each pass searches from the start and removes one match, so the loop ends when
    // none is left. The exon lines remain complete in their nine fields and lack only the
    // attribute that ties them to a transcript.
    for (size_t at = gtf.find(" transcript_id \"T1\";"); at != std::string::npos; at = gtf.find(" transcript_id \"T1\";")) {
        gtf.erase(at, std::string(" transcript_id \"T1\";").size());
    }
    return gtf;
}

// The intact inputs, and damaged copies of them made on request.
class Inputs {
  public:
    // Each test makes its own Inputs and so works on its own set of files. The constructor writes
    // the intact ones that nearly every row needs; the methods make the damaged ones when a table
    // asks for them, mostly by copying an intact file, which must therefore be written here first.
    // An exception here ends the test before a command is run.
    Inputs() {
        testing_support::make_indexed_fasta({{"chr1", kReference}}, path("ref.fa"));
        write_file(path("genes.gtf"), gtf_text());
        testing_support::make_indexed_bam(alignments(true), path("rna.bam"));
        testing_support::make_indexed_bam(alignments(false), path("dna.bam"));
        // POS 1201 is the first base of the first intron, one base past the exon that ends at
        // 1200, and is what the annotation tests expect to be reported as splicing_intronic at
        // distance 1. Positions 1600 and 2200 lie in the middle of the second and third exons, far
        // from any boundary, and are the two sites the reads cover.
        write_file(path("variants.vcf"), vcf_text("chr1", {1201, 1600, 2200}));
        write_file(path("somatic.vcf"), vcf_text("chr1", {1600}));
        write_file(path("poly.vcf"), vcf_text("chr1", {2200}));
        std::string bed;
        for (int i = 0; i < 2000; ++i) {
            // BED starts count from 0, so the feature is bases 1171-1530. The blocks are 30 bases
            // at offset 0 and 30 at offset 330, and 330 + 30 equals the feature length of 360. The
            // gap between them is 1201-1500, the junction of the spliced reads. The 2000 lines
            // come to 118890 bytes, more than one BGZF block can hold, so the bgzip copy can be
            // cut between data blocks.
            bed += "chr1\t1170\t1530\tJUNC" + std::to_string(i) + "\t1\t+\t1170\t1530\t255,0,0\t2\t30,30\t0,330\n";
        }
        write_file(path("junctions.bed"), bed);
        std::string sites;
        for (int i = 0; i < 1000; ++i) {
            sites += "chr1\t1201\t+\tdonor\n";
        }
        for (int i = 0; i < 1000; ++i) {
            sites += "chr1\t1500\t+\tacceptor\n";
        }
        write_file(path("sites.tsv"), sites);
        testing_support::write_gzip_file(path("sites.tsv.gz"), sites);
        testing_support::write_gzip_file(path("junctions.bed.gz"), bed);
        testing_support::write_gzip_file(path("genes.gtf.gz"), gtf_text() + gtf_text());
        testing_support::write_bgzf_file(path("genes.gtf.bgz"), padded_gtf_text());
        testing_support::write_bgzf_file(path("junctions.bed.bgz"), bed);
        // The compressed copy comes from the plain file written above, so both hold the same three
        // records. It is the source for the compressed VCFs that are cut in half or at a block
        // boundary.
        testing_support::convert_vcf(path("variants.vcf"), path("variants.vcf.gz"), "wz");
        // A well-formed, indexed file whose header lacks chr1. Every variant of the default VCFs
        // is on chr1, so commands given this file meet a contig the alignments do not have,
        // without any damage to the file itself.
        testing_support::make_indexed_bam("@SQ\tSN:chr2\tLN:5000\nr\t0\tchr2\t100\t60\t10M\t*\t0\t0\t*\t*\n",
                                          path("chr2_only.bam"));
        // A B-array tag claiming 1000 values where four bytes follow, before
        // the XS tag that the lookup must not miss silently.
        const std::string overlong_array = std::string("ZZBc") + std::string("\xe8\x03\x00\x00", 4) + "XSA+";
        // The added record has the same position and CIGAR as the spliced reads, so a command that
        // looks at the junction will reach it. In the array the count 1000 is stored low byte
        // first as e8 03 00 00. Those bytes need the explicit length 4 above, because a string
        // built from the bare literal would stop at the first zero byte and lose half of the
        // count.
        testing_support::make_indexed_bam_with_raw_aux(
            alignments(true) + "damaged\t0\tchr1\t1171\t60\t30M300N30M\t*\t0\t0\t*\t*\n", "damaged",
            overlong_array, path("damaged_aux.bam"));
        // The header names chr1 but no read follows. This is an empty result and not damage, so
        // the run has to end with status 0.
        testing_support::make_indexed_bam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n", path("no_records.bam"));
        // An MD string that lost its closing NUL swallows the XS tag after
        // it: the lookup finds no XS, and only the parse of the fields shows why.
        testing_support::make_indexed_bam_with_raw_aux(
            alignments(true) + "damaged\t0\tchr1\t1171\t60\t30M300N30M\t*\t0\t0\t*\t*\n", "damaged",
            "MDZ30A29XSA+", path("unterminated_md.bam"));
        // A damaged record whose reference skip reaches 268 megabases (the longest a CIGAR operation can be)
        // past the end of its 5000-base sequence, over both sites.
        testing_support::make_indexed_bam(alignments(false) + "far\t0\tchr1\t1590\t60\t50M268435455N50M\t*\t0\t0\t" +
                                              kReference.substr(1589, 50) + kReference.substr(2189, 50) + "\t" +
                                              std::string(100, 'I') + "\n",
                                          path("far_skip.bam"));
        // One step further than the file without records: the header has no @SQ line, so there is
        // no sequence to iterate over. This too must end with status 0.
        testing_support::make_indexed_bam("@HD\tVN:1.6\tSO:coordinate\n", path("no_references.bam"));
    }
    // Turns a file name into a path in this object's own directory. The rows also use it to build
    // the expected messages, since the program is given these paths and names them in its errors.
    std::string path(const std::string& name) const { return dir_.file(name); }

    // Nothing in this class creates a file of this name, so opening it fails with "No such file or
    // directory", the cause that several rows expect word for word.
    std::string missing() const { return path("no_such_file"); }
    // Creates a file of zero bytes and returns its path, so it can stand directly in a row's
    // arguments. The directory entry exists, which makes this a different case from missing():
    // opening works and reading the first record or header does not. Where no content is a valid
    // table, as for sites or junctions, the expected status is 0.
    std::string empty(const std::string& name) const {
        write_file(path(name), "");
        return path(name);
    }
    // Writes 4096 pseudo-random bytes that are the same on each run and for each name, so a row
    // fails or passes repeatably. The high byte of the state is used, because the low bits of such
    // a generator vary too regularly. The first byte is 70, the letter F, so the file does not
    // start with the gzip signature, a # or a >.
    std::string garbage(const std::string& name) const {
        std::string bytes;
        uint32_t state = 99;
        for (int i = 0; i < 4096; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes += static_cast<char>(state >> 24);
        }
        write_file(path(name), bytes);
        return path(name);
    }
    // A copy cut to keep_bytes (negative: that many bytes off the end),
    // with the intact file's index beside it.
    std::string cut(const std::string& name, long keep_bytes, const std::string& index_suffix = "") const {
        const std::string whole = read_file(path(name));
        // The amount goes into the name, so different cuts of one file can stand side by side in a
        // table and the path can be written out in an expected message, such as
        // cut_-8_sites.tsv.gz.
        const std::string damaged = path("cut_" + std::to_string(keep_bytes) + "_" + name);
        write_file(damaged, whole);
        // A negative amount is converted to an unsigned type and wraps, so the addition subtracts:
        // 1000 bytes with -28 leaves 972. The amount must not exceed the file's size. Callers pass
        // -28 to drop the BGZF end-of-file block, which is 28 bytes long, and -8 to drop the gzip
        // trailer with its checksum and length.
        truncate_file(damaged, keep_bytes >= 0 ? static_cast<size_t>(keep_bytes) : whole.size() + keep_bytes);
        // The index is copied unchanged and still describes the uncut file, so it may point past
        // the new end. It is written after the data and so does not look older than them, which
        // would draw the complaint that stale_index is there to provoke. Without a suffix no index
        // is made.
        if (!index_suffix.empty()) {
            write_file(damaged + index_suffix, read_file(path(name) + index_suffix));
        }
        return damaged;
    }
    // A bgzip file cut after its first block: what is left decompresses
    // without an error.
    std::string first_block(const std::string& name) const {
        const std::string packed = read_file(path(name));
        // In a BGZF header, bytes 16 and 17 hold the block's total size less one, low byte first,
        // provided the block-size entry is the first extra field, as htslib writes it. Bytes a3
        // and 01 give 0x01a3, or 419, so 420 bytes are kept. The casts keep bytes above 127 from
        // turning negative. The size also ends up in the file name, so rows call this method again
        // to get the path for their message.
        return cut(name, (static_cast<unsigned char>(packed[16]) | static_cast<unsigned char>(packed[17]) << 8) + 1);
    }
    std::string half(const std::string& name, const std::string& index_suffix = "") const {
        // Integer division drops an odd byte. The cut lands wherever half the size falls, usually
        // inside a compressed block, in contrast to cuts of 28 bytes from the end, which leave
        // whole blocks.
        return cut(name, static_cast<long>(read_file(path(name)).size() / 2), index_suffix);
    }
    // A copy whose first compressed block (the header) is scrambled, the
    // end-of-file block intact.
    std::string scrambled_header(const std::string& name, const std::string& index_suffix = "") const {
        std::string bytes = read_file(path(name));
        // The first 18 bytes are the BGZF block header, so starting at 20 leaves the framing and
        // the recorded block size readable and damages only the compressed data behind it. XOR
        // with a nonzero value changes each byte it touches. The second condition keeps the loop
        // inside a file shorter than 60 bytes.
        for (size_t i = 20; i < 60 && i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
        }
        const std::string damaged = path("scrambled_" + name);
        write_file(damaged, bytes);
        if (!index_suffix.empty()) {
            write_file(damaged + index_suffix, read_file(path(name) + index_suffix));
        }
        return damaged;
    }
    // The spliced alignments rewritten with a longer header (so that every
    // compressed block moves) under the name stale_rna.bam, beside the index
    // of rna.bam dated before them: an index left from an earlier file.
    std::string stale_index() const {
        const std::string copy = path("stale_rna.bam");
        std::string sam = alignments(true);
        // The comment line adds 3000 bases to the header and goes in before @SQ. The reads stay
        // the same, so only the places of the compressed blocks in the file differ from those that
        // the index of rna.bam records.
        sam.insert(sam.find("@SQ"), "@CO\t" + kReference.substr(0, 3000) + "\n");
        testing_support::make_indexed_bam(sam, copy);
        // Making the BAM also wrote a fitting index, which this overwrites. The order matters: the
        // other way round the good index would win.
        write_file(copy + ".bai", read_file(path("rna.bam") + ".bai"));
        const struct timeval long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        // Dating has to come last, because writing the index sets its time to now. The time is a
        // billion seconds after the Unix epoch, long before the BAM was written, so a comparison
        // of the two dates cannot depend on how finely the file system keeps time. A failure
        // throws, since the row would otherwise test a different case.
        if (utimes((copy + ".bai").c_str(), long_ago) != 0) {
            throw std::runtime_error("cannot date " + copy + ".bai");
        }
        return copy;
    }
    // Copies the data file alone. For alignments the missing index is an error, while for the
    // reference the expected result is status 0, so the same helper serves a failing and a
    // succeeding row.
    std::string without_index(const std::string& name) const {
        const std::string copy = path("noindex_" + name);
        write_file(copy, read_file(path(name)));
        return copy;
    }
    // A FASTA cut short beside the index of the whole file.
    std::string stale_fasta() const { return cut("ref.fa", 1000, ".fai"); }
    // A BGZF reference of a fifth of the length beside the index of the whole one.
    std::string short_bgzf_fasta() const {
        // Both references are built in full first and then the .fai of the short one is
        // overwritten with that of the long one. The index then promises 5000 bases where the
        // compressed file holds 1000, while the file itself decompresses without an error. The
        // junction at 1201-1500 lies past those 1000 bases, so a lookup there has to notice.
        testing_support::make_indexed_fasta({{"chr1", kReference.substr(0, 1000)}}, path("short.fa.gz"), true);
        testing_support::make_indexed_fasta({{"chr1", kReference}}, path("whole.fa.gz"), true);
        write_file(path("short.fa.gz.fai"), read_file(path("whole.fa.gz.fai")));
        return path("short.fa.gz");
    }
    // The spliced alignments as CRAM that needs ref.fa to be decoded.
    std::string cram() const {
        // Built on request, because few rows need it, and written to the same path on each call.
        // It depends on ref.fa, which the constructor makes before anything else.
        testing_support::make_indexed_cram(alignments(true), path("ref.fa"), path("rna.cram"), false);
        return path("rna.cram");
    }
    // That CRAM without its end-of-file container (the last 38 bytes):
    // cut at a container boundary, beside its index.
    std::string cram_without_end() const {
        // cut reads rna.cram from the directory and the constructor does not make it, so it has to
        // be built first.
        cram();
        return cut("rna.cram", -38, ".crai");
    }
    // A copy of the spliced alignments beside the index of another file,
    // written after it (so newer): of a copy of their header alone, or of the
    // unspliced alignments.
    std::string beside_index_of(const std::string& index_source) const {
        // The name of the copy is formed from the index source, so the two kinds used in one table
        // do not overwrite each other.
        const std::string copy = path("index_of_" + index_source);
        write_file(copy, read_file(path("rna.bam")));
        // Only the header-only source is made here; any other name must be an indexed file the
        // constructor has already written, such as dna.bam. The header is the text before the
        // first read, found by the line that starts with r0, and the + 1 keeps the line break that
        // closes the last header line.
        if (index_source == "header_only.bam") {
            testing_support::make_indexed_bam(alignments(true).substr(0, alignments(true).find("\nr0\t") + 1),
                                              path(index_source));
        }
        // Written after the copy of the BAM, so a check that compares dates has nothing to object
        // to. The mismatch can then only be found by comparing what the index lists with what the
        // file contains.
        write_file(copy + ".bai", read_file(path(index_source) + ".bai"));
        return copy;
    }
    // A named pipe nobody writes to: opening it for reading would wait forever.
    std::string fifo() const {
        const std::string pipe = path("alignments.fifo");
        // A row calls this once for the arguments and again for the expected message, and mkfifo
        // fails when the name exists, so a pipe already there is accepted.
        if (access(pipe.c_str(), F_OK) != 0 && mkfifo(pipe.c_str(), 0600) != 0) {
            throw std::runtime_error("cannot make " + pipe);
        }
        return pipe;
    }
    // The intact reference beside an index of the given text.
    std::string reference_indexed_as(const std::string& name, const std::string& fai_text) const {
        // The FASTA is a byte-for-byte copy of ref.fa, so whatever the run complains about comes
        // from the index text. The text is written as given, without checks, which allows indexes
        // that no tool would produce.
        write_file(path(name), read_file(path("ref.fa")));
        write_file(path(name) + ".fai", fai_text);
        return path(name);
    }
    // The general way to put a special input into a row. A table's rows are all built before the
    // first command runs, so two rows that use one name in the same table must give the same text;
    // otherwise both would run on the one written last.
    std::string text_file(const std::string& name, const std::string& text) const {
        write_file(path(name), text);
        return path(name);
    }
    // The directories on the way do not exist, so creating the file fails even for a user whom
    // file permissions do not stop, such as root.
    std::string unwritable() const { return path("no/such/dir/out"); }

  private:
    // The paths handed out lie in here, so the Inputs object has to stay alive until the last
    // command that uses them has ended. The tests ensure this by declaring it first.
    testing_support::TempDir dir_;
};

// One expectation: the arguments as a user would give them after the program's name, the exact
// exit status, and a piece of text the run must print. The name appears only in failure reports,
// so it should say what is wrong with the input.
struct Row {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;  // must appear in what the run writes (standard error or output)
};

// Runs the rows in order and checks status and message separately. These are EXPECT checks, so one
// failing row is reported and the rest still run. All rows of a table share the files of one
// Inputs, and rows that write output must not spoil an input that a later row reads.
void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        const auto result = run_quillmar(row.args, "", 20);
        EXPECT_EQ(result.status, row.status) << row.name << "\n" << result.err;
        // Standard error is put before standard output, and the search does not care where in the
        // text the message falls. A message that begins with a line break therefore demands a
        // fresh line, with something printed before it, and one that ends with a line break
        // demands that nothing follows on the same line.
        EXPECT_NE((result.err + result.out).find(row.message), std::string::npos)
            << row.name << ": expected \"" << row.message << "\" in\n" << result.err;
    }
}

// The fixed end of the refusal. Rows that use it alone do not check the file name in front of it;
// others put "Error reading alignments from" and the path before it.
const std::string kDamagedAlignments = ". The file may be truncated or corrupt.";
// One junction line with the same coordinates as those in junctions.bed. The tests repeat it to
// place a malformed line at a known line number, or use it alone when one output line is enough.
const std::string kJunction = "chr1\t1170\t1530\tJ\t1\t+\t1170\t1530\t255,0,0\t2\t30,30\t0,330\n";
const std::string kDamagedVcf = ". The file may be truncated or corrupt.";
// Index lines of the 5000-base reference with 0 bases or 0 bytes per line.
const std::string kNoBasesPerLine = "chr1\t5000\t6\t0\t61\n";
// The columns of a .fai line are name, length, offset of the first base, bases per line and bytes
// per line. The offset 6 is right for a file that starts with >chr1 and a line break, so the zero
// is the only wrong value. Turning a position into a file offset divides by the bases and
// multiplies by the bytes per line, so neither column may be zero.
const std::string kNoBytesPerLine = "chr1\t5000\t6\t60\t0\n";
// A middle piece: the rows put "The FASTA index" and the path of the FASTA in front, and the name
// of the reference follows it in the full message.
const std::string kInvalidIndex = ".fai of the reference ";
// Shared by the plain and the compressed reference, which must be refused in the same words
// although the missing bases show up in different ways.
const std::string kPastTheEnd = "(chr1) the sequence runs past the end of the FASTA, which is cut short";

// The refusal of an index that does not describe its alignment file, up to
// its cause, and how it ends.
std::string misfit_index(const std::string& bam) {
    // Ends before the cause so that a row can add the exact cause or leave it open. For an index
    // made from a header alone the cause is known word for word; for the index of dna.bam the rows
    // check the beginning and the cure but not what lies between.
    return "Error reading alignments from " + bam + " through its index " + bam +
           ".bai, which does not describe the file: ";
}
std::string rebuild_misfit_index(const std::string& bam) {
    // The message names a command to run, so the path in it must be that of the BAM and not of the
    // index. The closing line break shows that nothing is printed after it on that line.
    return ". The index was built for another file. Rebuild it with `samtools index " + bam + "`.\n";
}
// The refusal of a named pipe where an indexed alignment file is read.
std::string pipe_for_indexed_file(const std::string& path) {
    // The whole line, so that the commands that open alignments or a reference are held to one
    // wording. Those that print a prefix, such as cis-ase, have it added in their rows.
    return path + " is a named pipe (FIFO), but it must be an indexed regular file: it is read more than once and "
                  "from any position, which only a regular file allows.\n";
}
const std::string kCramEndMissing =
    ". The file may be truncated or corrupt. (the CRAM end-of-file container is missing: the file is truncated)\n";

// The expected order of checks shows in the rows. A scrambled header is reported as such with and
// without an index beside it, so the header must be read before the index is looked for. A file
// cut in half or at a block boundary must fail although its beginning is readable, while a file
// with no reads or no reference sequences ends with 0.
TEST(BadInputMatrix, JunctionsExtract) {
    Inputs in;
    // Takes the arguments by value, so it can insert the two command words in front and return the
    // same vector.
    auto extract = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"junctions", "extract"});
        return args;
    };
    // Options are checked at both ends of their range: -1 is below it, and 4294967296 is 2^32,
    // which would become 0 if it were cut to 32 bits. The index rows cover two separate checks.
    // The stale index is refused for its date, and the indexes of other files, which are newer
    // than the BAM, for their content, once with and once without a region.
    run_rows({
        {"intact", extract({in.path("rna.bam")}), 0, "Output file: NA"},
        {"missing", extract({in.missing()}), 1, "Unable to open BAM/SAM file."},
        {"empty", extract({in.empty("empty.bam")}), 1,
         "Unable to read the header of BAM/SAM file " + in.path("empty.bam") +
             ". The file may be empty, truncated or corrupt."},
        {"header unreadable, no index", extract({in.scrambled_header("rna.bam")}), 1,
         "Unable to read the header of BAM/SAM file " + in.path("scrambled_rna.bam")},
        {"header unreadable beside its index", extract({in.scrambled_header("rna.bam", ".bai")}), 1,
         "Unable to read the header of BAM/SAM file " + in.path("scrambled_rna.bam")},
        {"tag running past its record", extract({in.path("damaged_aux.bam")}), 1,
         "Error reading alignments from " + in.path("damaged_aux.bam") + kDamagedAlignments},
        {"string tag running past its record", extract({in.path("unterminated_md.bam")}), 1,
         "Error reading alignments from " + in.path("unterminated_md.bam") + kDamagedAlignments},
        {"no records", extract({in.path("no_records.bam")}), 0, "Output file: NA"},
        {"no reference sequences", extract({in.path("no_references.bam")}), 0, "Output file: NA"},
        {"truncated beside its index", extract({in.half("rna.bam", ".bai")}), 1, kDamagedAlignments},
        {"cut at a block boundary", extract({in.cut("rna.bam", -28, ".bai")}), 1, kDamagedAlignments},
        {"garbage", extract({in.garbage("garbage.bam")}), 1, "Unable to open BAM/SAM"},
        {"a VCF for alignments", extract({in.path("variants.vcf")}), 1,
         in.path("variants.vcf") + " is not an alignment file (BAM, SAM or CRAM)."},
        {"missing index", extract({in.without_index("rna.bam")}), 1,
         "Unable to open BAM/SAM index. Make sure alignments are indexed"},
        {"region starting after its end", extract({"-r", "chr1:500-100", in.path("rna.bam")}), 1,
         "Unable to iterate to region within BAM. The region chr1:500-100 starts after its end.\n"},
        {"index older than its file, with a region", extract({"-r", "chr1:2000-2300", in.stale_index()}),
         1, "Error reading alignments from " + in.path("stale_rna.bam") + " through its index " +
                in.path("stale_rna.bam") + ".bai, which is older than the file: the index was built for an earlier "
                "version of it. Rebuild it with `samtools index " + in.path("stale_rna.bam") + "`.\n"},
        {"index of a header-only copy, newer than the file, with a region",
         extract({"-r", "chr1:1000-2000", in.beside_index_of("header_only.bam")}), 1,
         misfit_index(in.path("index_of_header_only.bam")) +
             "it lists no records on chr1, where the first record of the file lies" +
             rebuild_misfit_index(in.path("index_of_header_only.bam"))},
        {"index of other alignments, newer than the file", extract({in.beside_index_of("dna.bam")}), 1,
         misfit_index(in.path("index_of_dna.bam"))},
        {"index of other alignments, newer than the file, named with its cure",
         extract({"-r", "chr1:1000-2000", in.beside_index_of("dna.bam")}), 1,
         rebuild_misfit_index(in.path("index_of_dna.bam"))},
        {"a named pipe for the alignments", extract({in.fifo()}), 1, pipe_for_indexed_file(in.fifo())},
        {"CRAM cut at a container boundary", extract({"-f", in.path("ref.fa"), in.cram_without_end()}), 1,
         "Error reading alignments from " + in.path("cut_-38_rna.cram") + kCramEndMissing},
        {"unknown chromosome", extract({"-r", "1:1-100", in.path("rna.bam")}), 1,
         "Unable to iterate to region within BAM. " + in.path("rna.bam") + " has no reference sequence named 1."},
        {"unwritable output", extract({"-o", in.unwritable(), in.path("rna.bam")}), 1,
         "Unable to open " + in.unwritable()},
        {"full disk", extract({"-o", "/dev/full", in.path("rna.bam")}), 1, "Unable to write to /dev/full"},
        {"negative anchor length", extract({"-a", "-1", in.path("rna.bam")}), 1,
         "\nextract: option -a needs a whole number from 0 to 2147483647, not '-1'\nError parsing inputs!\nUsage:"},
        {"word for an intron length", extract({"-i", "foo", in.path("rna.bam")}), 1,
         "\nextract: option -i needs a whole number from 0 to 2147483647, not 'foo'\nError parsing inputs!\nUsage:"},
        {"intron length past the limit", extract({"-I", "4294967296", in.path("rna.bam")}), 1,
         "option -I needs a whole number from 0 to 2147483647, not '4294967296'\nError parsing inputs!\nUsage:"},
    });
}

// Two inputs can be damaged here, the table of sites and the alignments. Rows that damage one keep
// the other intact, so the message can be traced to a single cause.
TEST(BadInputMatrix, JunctionsRetention) {
    Inputs in;
    const std::string sites = in.path("sites.tsv"), bam = in.path("rna.bam");
    // Puts the options between the command words and the two file names. The default of no options
    // keeps most rows short.
    auto retention = [](const std::string& s, const std::string& b, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"junctions", "retention"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {s, b});
        return args;
    };
    auto malformed = [&](const std::string& name, const std::string& text, const std::string& cause) {
        return Row{name, retention(in.text_file(name + ".tsv", text), bam), 1,
                   "\nMalformed splice site at line 2 of " + in.path(name + ".tsv") + ": " + cause + "\n"};
    };
    // A valid donor at the first base of the intron. The 300 spliced reads skip over it and no
    // other read reaches it, since the reads at the sites start at 1571 or later. This is why the
    // rows that print it expect the counts 0, 300 and 300.
    const std::string first = "chr1\t1201\t+\tdonor\n";
    // A byte-order mark, CRLF line ends, comments and blank lines must not disturb the count, and
    // an empty table is a valid table of 0 sites. Strings with zero bytes are given their length
    // explicitly, because they would otherwise stop at the first one. The line with the NUL
    // follows the 2000 good sites and has position 1600, after 1500, so it is in order and only
    // the NUL can be the reason for its refusal.
    run_rows({
        {"intact", retention(sites, bam), 0, "\nCounted reads at 2000 splice sites.\n"},
        {"intact gzip sites", retention(in.path("sites.tsv.gz"), bam), 0, "\nCounted reads at 2000 splice sites.\n"},
        {"sites with CRLF line ends and comments",
         retention(in.text_file("crlf.tsv", "# sites\r\nchr1\t1201\t+\tdonor\r\n\r\n"), bam), 0,
         "\nCounted reads at 1 splice site.\n"},
        {"sites after a byte-order mark", retention(in.text_file("bom.tsv", "\xEF\xBB\xBF" + first), bam), 0,
         "\nchr1\t1201\t+\tdonor\t0\t300\t300\n"},
        {"a comment after a byte-order mark",
         retention(in.text_file("bom_comment.tsv", "\xEF\xBB\xBF# sites\n" + first), bam), 0,
         "\nchr1\t1201\t+\tdonor\t0\t300\t300\n"},
        {"sites missing", retention(in.missing(), bam), 1, "\nUnable to open the splice sites " + in.missing() + ": No such file or directory\n"},
        {"sites empty", retention(in.empty("empty.tsv"), bam), 0, "\nCounted reads at 0 splice sites.\n"},
        {"gzip sites without their end", retention(in.cut("sites.tsv.gz", -8), bam), 1,
         "\nUnable to read the splice sites " + in.path("cut_-8_sites.tsv.gz") + " to their end"},
        {"gzip sites cut in half", retention(in.half("sites.tsv.gz"), bam), 1,
         "to their end (after line "},
        {"sites garbage", retention(in.garbage("garbage.tsv"), bam), 1,
         "\nThe splice sites " + in.path("garbage.tsv") + " are not a text table of sites (binary data).\n"},
        {"alignments for sites", retention(bam, bam), 1,
         "\nThe splice sites " + bam + " are not a text table of sites but bam data.\n"},
        malformed("three columns", first + "chr1\t1300\t+\n",
                  "expected 4 tab-separated columns (chrom, position, strand, donor or acceptor), found 3"),
        malformed("five columns", first + "chr1\t1300\t+\tdonor\tx\n",
                  "expected 4 tab-separated columns (chrom, position, strand, donor or acceptor), found more"),
        malformed("position 0", first + "chr1\t0\t+\tdonor\n",
                  "the position (column 2) must be a whole number from 1 to 2147483647, not '0'"),
        malformed("position with a letter", first + "chr1\t13a\t+\tdonor\n",
                  "the position (column 2) must be a whole number from 1 to 2147483647, not '13a'"),
        malformed("unknown strand", first + "chr1\t1300\t.\tdonor\n", "the strand (column 3) must be + or -, not '.'"),
        // Past the bytes htslib looks at to tell text from binary data.
        {"NUL byte far into the file",
         retention(in.text_file("nul.tsv", read_file(sites) + std::string("chr1\t1600\t+\tdo\0nor\n", 20)), bam), 1,
         "\nMalformed splice site at line 2001 of " + in.path("nul.tsv") +
             ": the line holds a NUL byte; is this a binary file?\n"},
        {"binary bytes from the start", retention(in.text_file("binary.tsv", std::string("\0\1\2\3chr1\n", 9)), bam),
         1, "\nThe splice sites " + in.path("binary.tsv") + " are not a text table of sites (binary data).\n"},
        malformed("unsorted", first + "chr1\t1200\t+\tacceptor\n",
                  "position 1200 comes after 1201 on chr1; the sites of a chromosome must be sorted by position"),
        {"chromosome split",
         retention(in.text_file("split.tsv", "chr1\t1201\t+\tdonor\nchr2\t10\t+\tdonor\nchr1\t1500\t+\tacceptor\n"),
                   bam),
         1,
         "\nMalformed splice site at line 3 of " + in.path("split.tsv") +
             ": the sites of chr1 are split by those of another chromosome; each chromosome's sites must come "
             "together\n"},
        {"alignments missing", retention(sites, in.missing()), 1,
         "\nUnable to open BAM/SAM file. (" + in.missing() + ")\n"},
        {"alignments without index", retention(sites, in.without_index("rna.bam")), 1,
         "\nUnable to open BAM/SAM index. Make sure alignments are indexed (" + in.path("noindex_rna.bam") + ")\n"},
        {"alignments truncated beside their index", retention(sites, in.half("rna.bam", ".bai")), 1,
         kDamagedAlignments},
        {"alignments cut at a block boundary", retention(sites, in.cut("rna.bam", -28, ".bai")), 1,
         kDamagedAlignments},
        {"CRAM alignments cut at a container boundary", retention(sites, in.cram_without_end()), 1,
         "\nError reading alignments from " + in.path("cut_-38_rna.cram") + kCramEndMissing},
        {"alignments beside the index of a header-only copy", retention(sites, in.beside_index_of("header_only.bam")),
         1,
         misfit_index(in.path("index_of_header_only.bam")) +
             "it lists no records on chr1, where the first record of the file lies" +
             rebuild_misfit_index(in.path("index_of_header_only.bam"))},
        {"alignments beside the index of other alignments", retention(sites, in.beside_index_of("dna.bam")), 1,
         misfit_index(in.path("index_of_dna.bam"))},
        {"alignment index older than its file", retention(sites, in.stale_index()), 1,
         "\nError reading alignments from " + in.path("stale_rna.bam") + " through its index " +
             in.path("stale_rna.bam") + ".bai, which is older than the file: the index was built for an earlier "
             "version of it. Rebuild it with `samtools index " + in.path("stale_rna.bam") + "`.\n"},
        {"a named pipe for the alignments", retention(sites, in.fifo()), 1, "\n" + pipe_for_indexed_file(in.fifo())},
        {"alignments garbage", retention(sites, in.garbage("garbage.bam")), 1, in.path("garbage.bam")},
        {"a VCF for alignments", retention(sites, in.path("variants.vcf")), 1,
         in.path("variants.vcf") + " is not an alignment file (BAM, SAM or CRAM)."},
        {"unwritable output", retention(sites, bam, {"-o", in.unwritable()}), 1, "\nUnable to open " + in.unwritable()},
        {"full disk", retention(sites, bam, {"-o", "/dev/full"}), 1, "\nUnable to write to /dev/full\n"},
        {"negative anchor length", retention(sites, bam, {"-a", "-1"}), 1,
         "\nretention: option -a needs a whole number from 0 to 2147483647, not '-1'\n\nError parsing inputs!(1)\n"
         "Usage:"},
    });
}

// Three inputs are damaged in turn: junctions, reference and annotation. Success is recognised by
// the line count, so a run that lost input without noticing would show a smaller number even if it
// ended with 0. The blank, comment and track lines check the opposite: they are passed over and
// not counted, which gives 3.
TEST(BadInputMatrix, JunctionsAnnotate) {
    Inputs in;
    const std::string bed = in.path("junctions.bed"), ref = in.path("ref.fa"), gtf = in.path("genes.gtf");
    // The three files are positional and their order matters: junctions, reference, annotation.
    // Options go in front of them.
    auto annotate = [](const std::string& b, const std::string& r, const std::string& g,
                       std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"junctions", "annotate"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {b, r, g});
        return args;
    };
    // The GTF cuts are measured from the end. Dropping 3 characters removes the closing quote, the
    // semicolon and the line break, so the value stays open. Dropping 60 removes the end column
    // and all after it, which leaves 4 of 9 fields. Dropping 1 removes just the line break, and
    // the line is complete and accepted. In past.bed the blocks of 10 bases at 4990 and 5020 put
    // the donor at 5001-5002, just beyond the 5000 bases.
    run_rows({
        {"intact", annotate(bed, ref, gtf), 0, "Annotated 2000 lines."},
        {"intact gzip junctions", annotate(in.path("junctions.bed.gz"), ref, gtf), 0, "Annotated 2000 lines."},
        {"intact bgzip junctions", annotate(in.path("junctions.bed.bgz"), ref, gtf), 0, "Annotated 2000 lines."},
        {"bgzip junctions cut between blocks", annotate(in.first_block("junctions.bed.bgz"), ref, gtf), 1,
         "could not be read to its end. Error message: (the BGZF end-of-file block is missing: the file is "
         "truncated)."},
        {"blank, comment and track lines among the junctions",
         annotate(in.text_file("gaps.bed", kJunction + "\n" + kJunction + "#comment\ntrack name=more\n" + kJunction),
                  ref, gtf),
         0, "Annotated 3 lines."},
        {"junction end beyond the coordinate range",
         annotate(in.text_file("far.bed", "chr1\t1170\t99999999999\tJ\t1\t+\t1170\t1530\t255,0,0\t2\t30,30\t0,330\n"),
                  ref, gtf),
         1,
         "Error: malformed BED entry at line 1 of " + in.path("far.bed") +
             ". The end (column 3) 99999999999 is out of range (0 to 2147483647). Exiting."},
        {"junctions missing", annotate(in.missing(), ref, gtf), 1,
         "Error: The requested file (" + in.missing() + ") could not be opened."},
        {"junctions empty", annotate(in.empty("empty.bed"), ref, gtf), 0, "Annotated 0 lines."},
        {"gzip junctions without their end", annotate(in.cut("junctions.bed.gz", -8), ref, gtf), 1,
         "could not be read to its end"},
        {"gzip junctions cut in half", annotate(in.half("junctions.bed.gz"), ref, gtf), 1,
         "could not be read to its end"},
        {"junctions garbage", annotate(in.garbage("garbage.bed"), ref, gtf), 1, ""},
        {"alignments for junctions", annotate(in.path("rna.bam"), ref, gtf), 1, "Unexpected file format."},
        {"junction end with a byte after its digits",
         annotate(in.text_file("byte.bed", "chr1\t1170\t1530\tJ\t1\t+\t1170\t1530\t255,0,0\t2\t30,30\t0,330\n"
                                           "chr1\t1170\t1530\xa3\tJ\t1\t+\t1170\t1530\t255,0,0\t2\t30,30\t0,330\n"),
                  ref, gtf),
         1, "Error: malformed BED entry at line 2 of " + in.path("byte.bed") + ". The end (column 3) is not a whole number."},
        {"junction blocks larger than the feature",
         annotate(in.text_file("long.bed", "chr1\t1170\t1530\tJ\t1\t+\t1170\t1530\t255,0,0\t2\t30,400\t0,330\n"), ref,
                  gtf),
         1, "Malformed BED12 line 1 of " + in.path("long.bed") + ": block 2 (columns 11 and 12) ends past the end"},
        {"six-column junctions", annotate(in.text_file("six.bed", "chr1\t1170\t1530\tJ\t1\t+\n"), ref, gtf), 1,
         "BED line not in BED12 format. start: chr1:1170"},
        {"six-column junctions, named with the cause",
         annotate(in.text_file("six.bed", "chr1\t1170\t1530\tJ\t1\t+\n"), ref, gtf), 1,
         "BED line not in BED12 format. start: chr1:1170 (line 1 of " + in.path("six.bed") +
             ": 6 fields where BED12 has 12)\n"},
        {"junction lines of two lengths",
         annotate(in.text_file("two_lengths.bed", kJunction + "chr1\t1170\t1530\tJ\t1\t+\n"), ref, gtf), 1,
         "Differing number of BED fields encountered at line: 2.  Exiting... (" + in.path("two_lengths.bed") +
             ": 6 fields where the first data line has 12)\n"},
        {"alignments for junctions, named as such", annotate(in.path("rna.bam"), ref, gtf), 1,
         "at line 1? " + in.path("rna.bam") + " is not a BED12 text file (the junctions that junctions extract "
         "writes): it is BAM"},
        {"junction past the end of its sequence",
         annotate(in.text_file("past.bed", kJunction + "chr1\t4990\t5030\tJ\t1\t+\t4990\t5030\t255,0,0\t2\t10,10\t0,30\n"),
                  ref, gtf),
         1, "Unable to extract FASTA sequence for position chr1:5001-5002: the sequence chr1 of the reference " + ref +
                " is 5000 bases long, and the junction chr1:5000-5021 reaches past its end.\n"},
        {"a named pipe for the reference", annotate(bed, in.fifo(), gtf), 1, pipe_for_indexed_file(in.fifo())},
        {"reference whose sequence lines hold blanks",
         annotate(bed, in.text_file("blanks.fa", reference_text_with_blanks("chr1")), gtf), 1,
         ": The FASTA " + in.path("blanks.fa") + " cannot be read by position: the lines of its sequence chr1 hold "
         "blanks or other bytes that are not bases."},
        {"reference whose unused sequence holds blanks",
         annotate(bed, in.text_file("other_blanks.fa", reference_text_with_blanks("other")), gtf), 0,
         "Annotated 2000 lines."},
        {"reference index beginning with a byte-order mark",
         annotate(bed, in.reference_indexed_as("bom.fa", "\xEF\xBB\xBF" "chr1\t5000\t6\t60\t61\n"), gtf), 1,
         "The FASTA index " + in.path("bom.fa") + ".fai of the reference " + in.path("bom.fa") +
             " begins with a byte-order mark (bytes EF BB BF), which htslib reads as part of the first sequence "
             "name. Rebuild it with `samtools faidx " + in.path("bom.fa") + "`.\n"},
        {"GTF cut inside the value of its last line",
         annotate(bed, ref, in.text_file("cut_value.gtf", gtf_text().substr(0, gtf_text().size() - 3))), 1,
         "Error reading GTF file " + in.path("cut_value.gtf") + ". (its last line, line 3, ends without a line break "
         "inside a quoted attribute value: the file is truncated)\n"},
        {"GTF cut inside the fields of its last line",
         annotate(bed, ref, in.text_file("cut_fields.gtf", gtf_text().substr(0, gtf_text().size() - 60))), 1,
         "Error reading GTF file " + in.path("cut_fields.gtf") + ". (its last line, line 3, ends without a line "
         "break after 4 of its 9 fields: the file is truncated)\n"},
        {"GTF whose last line has no line break", annotate(bed, ref, in.text_file("no_break.gtf", gtf_text().substr(0, gtf_text().size() - 1))),
         0, "Annotated 2000 lines."},
        {"gene name with a blank", annotate(in.text_file("one.bed", kJunction), ref, in.text_file("blank_name.gtf", blank_in_gene_name_gtf_text())),
         0, "\tG one\tT1\n"},
        {"exon line given twice", annotate(in.text_file("one.bed", kJunction), ref, in.text_file("twice.gtf", repeated_exon_gtf_text())),
         0, "Warning: GTF file " + in.path("twice.gtf") + " repeats 1 exon record of a transcript (exon chr1:1501-1700 "
         "of transcript T1, for example); each exon is used once.\n"},
        {"reference missing", annotate(bed, in.missing(), gtf), 1, "Unable to extract FASTA sequence for position"},
        {"reference garbage", annotate(bed, in.garbage("garbage.fa"), gtf), 1,
         "Unable to extract FASTA sequence for position"},
        {"reference without index", annotate(bed, in.without_index("ref.fa"), gtf), 0, "Annotated 2000 lines."},
        {"reference cut short beside its index", annotate(bed, in.stale_fasta(), gtf), 1, kPastTheEnd},
        {"compressed reference beside the index of a longer one", annotate(bed, in.short_bgzf_fasta(), gtf), 1,
         kPastTheEnd},
        {"reference index with 0 bases per line",
         annotate(bed, in.reference_indexed_as("nobases.fa", kNoBasesPerLine), gtf), 1,
         "nobases.fa is invalid: at line 1 (chr1) the bases per line (column 4) are 0. Rebuild it with "
         "`samtools faidx " + in.path("nobases.fa") + "`.\n"},
        {"reference index with 0 bytes per line",
         annotate(bed, in.reference_indexed_as("nobytes.fa", kNoBytesPerLine), gtf), 1,
         "nobytes.fa is invalid: at line 1 (chr1) the bytes per line (column 5) are 0."},
        {"GTF missing", annotate(bed, ref, in.missing()), 1,
         "Unable to open GTF file. " + in.missing() + ": No such file or directory\n"},
        {"intact bgzip GTF", annotate(bed, ref, in.path("genes.gtf.bgz")), 0, "Annotated 2000 lines."},
        {"bgzip GTF cut between blocks", annotate(bed, ref, in.first_block("genes.gtf.bgz")), 1,
         "Error reading GTF file " + in.first_block("genes.gtf.bgz") +
             ". (the BGZF end-of-file block is missing: the file is truncated)\n"},
        {"transcript on two chromosomes", annotate(bed, ref, in.text_file("two.gtf", two_chromosome_gtf_text())), 1,
         "Transcript T1 has exons on two chromosomes in GTF file " + in.path("two.gtf") +
             ": chr1 at line 1 and chr2 at line 3.\n"},
        {"annotation naming chromosomes otherwise", annotate(bed, ref, in.text_file("unprefixed.gtf", unprefixed_gtf_text())),
         0,
         "Warning: not one chromosome of the junctions in " + bed + " is named in the annotation " +
             in.path("unprefixed.gtf") + " (chr1 there, 1 in the annotation, for example)"},
        {"reference index built for another line width",
         annotate(bed, in.reference_indexed_as("wide.fa", "chr1\t5000\t6\t70\t71\n"), gtf), 1,
         "The FASTA index " + in.path("wide.fa") + ".fai does not fit the reference " + in.path("wide.fa") +
             ": at line 1 (chr1) the FASTA has no line end where the index puts one; the index was built for another "
             "line width or another file. Rebuild the index with `samtools faidx " + in.path("wide.fa") + "`.\n"},
        {"GTF garbage", annotate(bed, ref, in.garbage("garbage.gtf")), 1, "Expected 9 fields in GTF file " + in.path("garbage.gtf") + " at line 1"},
        {"gzip GTF without its end", annotate(bed, ref, in.cut("genes.gtf.gz", -8)), 1, "Error reading GTF file"},
        {"GTF with an empty line", annotate(bed, ref, in.text_file("blank.gtf", gtf_text() + "\n")), 1,
         "Empty line in GTF file"},
        {"chromosome unknown to the reference",
         annotate(in.text_file("other.bed", "1\t1170\t1530\tJ\t1\t+\t1170\t1530\t255,0,0\t2\t30,30\t0,330\n"), ref,
                  gtf),
         1, "Unable to extract FASTA sequence for position 1:1201-1202: the reference " + ref +
                " has no sequence named 1.\n"},
        {"unwritable output", annotate(bed, ref, gtf, {"-o", in.unwritable()}), 1, "Unable to open " + in.unwritable()},
        {"full disk", annotate(bed, ref, gtf, {"-o", "/dev/full"}), 1, "Unable to write the annotated junctions to"},
    });
}

// Here the annotation is read as GTF or GFF3 and the variants as plain or compressed VCF. An input
// that is valid but matches nothing, such as an empty annotation or other chromosome names, ends
// with status 0 and a warning, while one that could not be read to its end must end with 1.
TEST(BadInputMatrix, VariantsAnnotate) {
    Inputs in;
    const std::string vcf = in.path("variants.vcf"), gtf = in.path("genes.gtf");
    // The VCF comes before the annotation, with any options in front of both. Each row replaces
    // one of them and passes the intact path for the other.
    auto annotate = [](const std::string& v, const std::string& g, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"variants", "annotate"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {v, g});
        return args;
    };
    // The oversized numbers are chosen to look right after a wrap: 4294968496 is 2^32 + 1200, the
    // end of the first exon, and 4294968497 is 2^32 + 1201, the splice variant. Cut to 32 bits
    // they would give believable results, so they must be refused. In seven.vcf the short record
    // stands between two good ones; the last is a VCF text with its header removed by length.
    // Dropping 20 characters from the GFF3 text leaves the end column as "2", five fields in all.
    run_rows({
        {"intact", annotate(vcf, gtf), 0, "Exonic min distance: 3"},
        {"VCF missing", annotate(in.missing(), gtf), 1, "Unable to open file."},
        {"VCF missing, by name and cause", annotate(in.missing(), gtf), 1,
         "Unable to open file. The file " + in.missing() + " cannot be opened (No such file or directory).\n"},
        {"POS that is not a whole number",
         annotate(in.text_file("word_pos.vcf", vcf_text("chr1", {1201}) + "chr1\tabc\t.\tA\tG\t.\t.\t.\n"), gtf), 1,
         "Unable to read a record from " + in.path("word_pos.vcf") +
             ": the POS \"abc\" of a record on chr1 is not a whole number.\n"},
        {"negative POS", annotate(in.text_file("negative_pos.vcf", vcf_text("chr1", {}) + far_record(-5)), gtf), 1,
         "Unable to read a record from " + in.path("negative_pos.vcf") +
             ": the POS \"-5\" of a record on chr1 is not a whole number.\n"},
        {"record at POS 0", annotate(in.text_file("telomere.vcf", with_telomere_record(vcf_text("chr1", {1201}))), gtf),
         0, "chr1\t0\t.\tN\tA\t.\t.\tgenes=NA;transcripts=NA;distances=NA;annotations=NA\nchr1\t1201\t"},
        {"VCF empty", annotate(in.empty("empty.vcf"), gtf), 1, "Unable to"},
        {"VCF cut in the middle of a line", annotate(in.cut("variants.vcf", -10), gtf), 1, kDamagedVcf},
        {"compressed VCF cut in half", annotate(in.half("variants.vcf.gz"), gtf), 1, "Unable to"},
        {"compressed VCF cut at a block boundary", annotate(in.cut("variants.vcf.gz", -28), gtf), 1, kDamagedVcf},
        {"VCF garbage", annotate(in.garbage("garbage.vcf"), gtf), 1, "Unable to"},
        {"alignments for variants", annotate(in.path("rna.bam"), gtf), 1, "Unable to read header."},
        {"GTF missing", annotate(vcf, in.missing()), 1, "Unable to open GTF file."},
        {"GTF garbage", annotate(vcf, in.garbage("garbage.gtf")), 1, "Expected 9 fields in GTF file " + in.path("garbage.gtf") + " at line 1"},
        {"gzip GTF without its end", annotate(vcf, in.cut("genes.gtf.gz", -8)), 1, "Error reading GTF file"},
        {"bgzip GTF cut between blocks", annotate(vcf, in.first_block("genes.gtf.bgz")), 1,
         "Error reading GTF file " + in.first_block("genes.gtf.bgz") +
             ". (the BGZF end-of-file block is missing: the file is truncated)\n"},
        {"GFF3 with an empty line", annotate(vcf, in.text_file("blank.gff3", gff3_text() + "\n")), 1,
         "Empty line in GFF3 file " + in.path("blank.gff3") + " at line 6.\n"},
        {"transcript on two chromosomes", annotate(vcf, in.text_file("two.gtf", two_chromosome_gtf_text())), 1,
         "Transcript T1 has exons on two chromosomes in GTF file " + in.path("two.gtf") +
             ": chr1 at line 1 and chr2 at line 3.\n"},
        {"blank lines in the body", annotate(in.text_file("blank.vcf", with_blank_lines(vcf_text("chr1", {1201, 1600}))), gtf),
         0, "genes=G;transcripts=T1;distances=1;annotations=splicing_intronic"},
        {"record without its INFO column",
         annotate(in.text_file("seven.vcf", vcf_text("chr1", {1600}) + "chr1\t2200\t.\t" +
                                                kReference.substr(2199, 1) + "\tA\t.\t.\n" +
                                                vcf_text("chr1", {2250}).substr(vcf_text("chr1", {}).size())),
                  gtf),
         1,
         "Unable to read a record from " + in.path("seven.vcf") +
             ": the record at chr1:2200 has 7 columns where a VCF record has at least 8 (CHROM to INFO).\n"},
        {"GTF without transcript_id", annotate(vcf, in.text_file("noid.gtf", no_transcript_ids(gtf_text()))), 0,
         "Warning: no exon could be read from the annotation " + in.path("noid.gtf") +
             " (GTF exon lines need a transcript_id, GFF3 exon lines a Parent); nothing will be annotated.\n"},
        {"GTF empty", annotate(vcf, in.empty("empty.gtf")), 0,
         "Warning: no exon could be read from the annotation " + in.path("empty.gtf")},
        {"GTF exon end beyond 32 bits",
         annotate(vcf, in.text_file("wide.gtf", "chr1\tt\texon\t1001\t4294968496\t.\t+\t.\ttranscript_id \"T\";\n")), 1,
         "Malformed GTF file " + in.path("wide.gtf") +
             " at line 1: the end (column 5) \"4294968496\" is not a whole number from 0 to 4294967295."},
        {"GFF3 for the GTF", annotate(vcf, in.text_file("genes.gff3", gff3_text())), 0,
         "genes=G;transcripts=T1;distances=1;annotations=splicing_intronic"},
        {"deletion over an exon end", annotate(in.text_file("deletion.vcf", deletion_vcf_text()), gtf), 0,
         "genes=G;transcripts=T1;distances=0;annotations=splicing_exonic"},
        {"GFF3 cut inside the fields of its last line",
         annotate(vcf, in.text_file("cut.gff3", gff3_text().substr(0, gff3_text().size() - 20))), 1,
         "Error reading GFF3 file " + in.path("cut.gff3") + ". (its last line, line 5, ends without a line break "
         "after 5 of its 9 fields: the file is truncated)\n"},
        {"chromosome names that match nothing", annotate(in.text_file("one.vcf", vcf_text("1", {1201})), gtf), 0,
         "genes=NA;transcripts=NA;distances=NA;annotations=NA"},
        {"chromosome names that match nothing, warned", annotate(in.text_file("one.vcf", vcf_text("1", {1201})), gtf),
         0,
         "Warning: not one chromosome of the variants in " + in.path("one.vcf") + " is named in the annotation " +
             gtf + " (1 there, chr1 in the annotation, for example); nothing could be matched to a transcript."},
        {"position past 32 bits", annotate(in.text_file("far.vcf", vcf_text("chr1", {1201}) + far_record(4294968497)), gtf),
         1, "Unable to read a record from " + in.path("far.vcf") +
                ": the record at chr1:4294968497 lies past position 4294967295, the largest this program handles.\n"},
        {"unwritable output", annotate(vcf, gtf, {"-o", in.unwritable()}), 1, "Unable to open output VCF file"},
        {"record without the header's sample columns",
         annotate(in.text_file("no_samples.vcf", vcf_missing_samples_text()), gtf), 1,
         "Unable to read a record from " + in.path("no_samples.vcf") +
             ": the record at chr1:1501 has 0 sample columns where the header names 1."},
        {"full disk", annotate(vcf, gtf, {"-o", "/dev/full"}), 1, "Unable to write to output VCF file"},
        {"negative exonic distance", annotate(vcf, gtf, {"-e", "-3"}), 1,
         "\nannotate: option -e needs a whole number from 0 to 2147483647, not '-3'\n\nError parsing inputs!(1)\n"},
        {"intronic distance with a unit", annotate(vcf, gtf, {"-i", "2bp"}), 1,
         "\nannotate: option -i needs a whole number from 0 to 2147483647, not '2bp'\n\nError parsing inputs!(1)\n"},
    });
}

// This command takes all four inputs and has up to three outputs, so most kinds of damage from the
// junction and variant tests come back here, with the same wording expected for the alignments.
// Any one damaged input must stop the run, however far the others would have carried it.
TEST(BadInputMatrix, CisSpliceEffectsIdentify) {
    Inputs in;
    const std::string vcf = in.path("variants.vcf"), bam = in.path("rna.bam"), ref = in.path("ref.fa"),
                      gtf = in.path("genes.gtf");
    // The order of the files is variants, alignments, reference, annotation. Rows for the outputs
    // and the window pass options; the rest leave them empty.
    auto identify = [](const std::string& v, const std::string& b, const std::string& r, const std::string& g,
                       std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"cis-splice-effects", "identify"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {v, b, r, g});
        return args;
    };
    // All four missing-file rows share this sentence and differ in the line after it, which names
    // the role of the file, its path and the cause.
    const std::string missing_inputs = "Please make sure input files exist.";
    const std::string not_found = " cannot be found (No such file or directory).\n";
    // The regions follow from the exons beside the variant. POS 1201 lies past the end of the
    // first exon and gives 1001-1700, from the start of that exon to the end of the next. POS 1500
    // lies before the second exon and gives 1001-2300, and listing that exon twice must not change
    // this. With a window of 10000000 the far variant's region starts at 4294960201 - 10000000 =
    // 4284960201, and its end is held at 4294967295 instead of wrapping.
    run_rows({
        {"intact", identify(vcf, bam, ref, gtf), 0, "Variant region is chr1:1001-1700"},
        {"VCF missing", identify(in.missing(), bam, ref, gtf), 1,
         missing_inputs + "\nThe variant file " + in.missing() + not_found},
        {"alignments missing", identify(vcf, in.missing(), ref, gtf), 1,
         missing_inputs + "\nThe alignment file " + in.missing() + not_found},
        {"reference missing", identify(vcf, bam, in.missing(), gtf), 1,
         missing_inputs + "\nThe reference FASTA " + in.missing() + not_found},
        {"GTF missing", identify(vcf, bam, ref, in.missing()), 1,
         missing_inputs + "\nThe annotation " + in.missing() + not_found},
        {"annotation naming chromosomes otherwise",
         identify(vcf, bam, ref, in.text_file("unprefixed.gtf", unprefixed_gtf_text())), 0,
         "Warning: not one chromosome of the variants in " + vcf + " is named in the annotation " +
             in.path("unprefixed.gtf") + " (chr1 there, 1 in the annotation, for example)"},
        {"VCF empty", identify(in.empty("empty.vcf"), bam, ref, gtf), 1, "Unable to"},
        {"VCF cut in the middle of a line", identify(in.cut("variants.vcf", -10), bam, ref, gtf), 1, kDamagedVcf},
        {"VCF garbage", identify(in.garbage("garbage.vcf"), bam, ref, gtf), 1, "Unable to"},
        {"alignments truncated beside their index", identify(vcf, in.half("rna.bam", ".bai"), ref, gtf), 1,
         kDamagedAlignments},
        {"alignments cut at a block boundary", identify(vcf, in.cut("rna.bam", -28, ".bai"), ref, gtf), 1,
         kDamagedAlignments},
        {"CRAM alignments cut at a container boundary", identify(vcf, in.cram_without_end(), ref, gtf), 1,
         "\nError reading alignments from " + in.path("cut_-38_rna.cram") + kCramEndMissing},
        {"alignments beside the index of a header-only copy",
         identify(vcf, in.beside_index_of("header_only.bam"), ref, gtf), 1,
         misfit_index(in.path("index_of_header_only.bam")) +
             "it lists no records on chr1, where the first record of the file lies" +
             rebuild_misfit_index(in.path("index_of_header_only.bam"))},
        {"alignments beside the index of other alignments", identify(vcf, in.beside_index_of("dna.bam"), ref, gtf),
         1, misfit_index(in.path("index_of_dna.bam"))},
        {"a named pipe for the alignments", identify(vcf, in.fifo(), ref, gtf), 1,
         "\n" + pipe_for_indexed_file(in.fifo())},
        {"a named pipe for the reference", identify(vcf, bam, in.fifo(), gtf), 1, pipe_for_indexed_file(in.fifo())},
        {"exon line given twice", identify(in.text_file("v1500.vcf", vcf_text("chr1", {1500})), bam, ref,
                                           in.text_file("twice.gtf", repeated_exon_gtf_text())),
         0, "Variant region is chr1:1001-2300"},
        {"deletion over an exon end", identify(in.text_file("deletion.vcf", deletion_vcf_text()), bam, ref, gtf), 0,
         "Variant region is chr1:1001-1700"},
        {"alignments garbage", identify(vcf, in.garbage("garbage.bam"), ref, gtf), 1, "Unable to open BAM/SAM"},
        {"a VCF for alignments", identify(vcf, vcf, ref, gtf), 1, vcf + " is not an alignment file (BAM, SAM or CRAM)."},
        {"alignment index older than its file", identify(vcf, in.stale_index(), ref, gtf), 1,
         "Error reading alignments from " + in.path("stale_rna.bam") + " through its index " +
             in.path("stale_rna.bam") + ".bai, which is older than the file"},
        {"string tag running past its record", identify(vcf, in.path("unterminated_md.bam"), ref, gtf), 1,
         "Error reading alignments from " + in.path("unterminated_md.bam") + kDamagedAlignments},
        {"tag running past its record", identify(vcf, in.path("damaged_aux.bam"), ref, gtf), 1,
         "Error reading alignments from " + in.path("damaged_aux.bam") + kDamagedAlignments},
        {"alignments without index", identify(vcf, in.without_index("rna.bam"), ref, gtf), 1,
         "Unable to open BAM/SAM index. Make sure alignments are indexed"},
        {"reference garbage", identify(vcf, bam, in.garbage("garbage.fa"), gtf), 1,
         "Unable to extract FASTA sequence for position"},
        {"reference cut short beside its index", identify(vcf, bam, in.stale_fasta(), gtf), 1, kPastTheEnd},
        {"reference index with 0 bases per line",
         identify(vcf, bam, in.reference_indexed_as("nobases.fa", kNoBasesPerLine), gtf), 1,
         "The FASTA index " + in.path("nobases.fa") + kInvalidIndex},
        {"CRAM alignments and a reference index with 0 bases per line",
         identify(vcf, in.cram(), in.reference_indexed_as("nobases.fa", kNoBasesPerLine), gtf), 1,
         "The FASTA index " + in.path("nobases.fa") + kInvalidIndex},
        {"GTF garbage", identify(vcf, bam, ref, in.garbage("garbage.gtf")), 1, "Expected 9 fields in GTF file " + in.path("garbage.gtf") + " at line 1"},
        {"variants only on a chromosome the alignments lack",
         identify(vcf, in.path("chr2_only.bam"), ref, gtf), 1,
         "\nNo variant's contig is in the alignments " + in.path("chr2_only.bam") + ".\n"},
        {"chromosome names that match no transcript",
         identify(in.text_file("one.vcf", vcf_text("1", {1201})), bam, ref, gtf), 0, "Annotation file: "},
        {"window reaching past the last coordinate",
         identify(in.text_file("near_end.vcf", vcf_text("chr1", {}) + far_record(4294960202)), bam, ref,
                  in.text_file("near_end.gtf",
                               "chr1\tt\texon\t4294960001\t4294960200\t.\t+\t.\ttranscript_id \"T\";\n"
                               "chr1\tt\texon\t4294960501\t4294960700\t.\t+\t.\ttranscript_id \"T\";\n"),
                  {"-w", "10000000"}),
         0, "Variant region is chr1:4284960201-4294967295"},
        {"VCF position past 32 bits",
         identify(in.text_file("far.vcf", vcf_text("chr1", {1201}) + far_record(4294968497)), bam, ref, gtf), 1,
         "Unable to read a record from " + in.path("far.vcf") +
             ": the record at chr1:4294968497 lies past position 4294967295, the largest this program handles.\n"},
        {"unwritable output", identify(vcf, bam, ref, gtf, {"-o", in.unwritable()}), 1,
         "Unable to open " + in.unwritable()},
        {"unwritable BED12 output", identify(vcf, bam, ref, gtf, {"-j", in.unwritable()}), 1,
         "Unable to open " + in.unwritable()},
        {"full disk", identify(vcf, bam, ref, gtf, {"-o", "/dev/full"}), 1, "Unable to write to /dev/full"},
        {"full disk for the annotated variants", identify(vcf, bam, ref, gtf, {"-v", "/dev/full"}), 1,
         "Unable to write to output VCF file"},
        {"record without the header's sample columns",
         identify(in.text_file("no_samples.vcf", vcf_missing_samples_text()), bam, ref, gtf,
                  {"-v", in.path("annotated.vcf")}),
         1,
         "Unable to read a record from " + in.path("no_samples.vcf") +
             ": the record at chr1:1501 has 0 sample columns where the header names 1."},
        {"negative window", identify(vcf, bam, ref, gtf, {"-w", "-5"}), 1,
         "\nidentify: option -w needs a whole number from 0 to 2147483647, not '-5'\n\nUsage:"},
        {"fractional window", identify(vcf, bam, ref, gtf, {"-w", "0.5"}), 1,
         "option -w needs a whole number from 0 to 2147483647, not '0.5'\n\nUsage:"},
    });
}

// Six inputs are needed, and the two VCFs and the two alignment files have the same format, so
// each fault is tried in either role where the program might treat them differently. The intact
// run examines the somatic variant at 1600 and the polymorphism at 2200, which the reads of
// dna.bam and rna.bam both cover.
TEST(BadInputMatrix, CisAseIdentify) {
    Inputs in;
    const std::string somatic = in.path("somatic.vcf"), poly = in.path("poly.vcf"), dna = in.path("dna.bam"),
                      rna = in.path("rna.bam"), ref = in.path("ref.fa"), gtf = in.path("genes.gtf");
    // Names the six files so that a row can change one without repeating the rest. The lambda
    // below turns the set into arguments, and its order must match that of the command line:
    // somatic, poly, dna, rna, ref, gtf.
    struct Set {
        std::string somatic, poly, dna, rna, ref, gtf;
        std::vector<std::string> options;
    };
    auto identify = [&](Set set) {
        std::vector<std::string> args = {"cis-ase", "identify"};
        args.insert(args.end(), set.options.begin(), set.options.end());
        args.insert(args.end(), {set.somatic, set.poly, set.dna, set.rna, set.ref, set.gtf});
        return args;
    };
    const Set intact{somatic, poly, dna, rna, ref, gtf, {}};
    // Returns the arguments of the intact run with one file replaced. The name selects the file,
    // and a misspelt one makes at() throw instead of silently running the intact set.
    auto with = [&](const std::string& which, const std::string& value) {
        Set set = intact;
        // The pointers refer to the copy made in this call, so the map has to be built anew each
        // time and must not outlive it. Assigning through it changes the copy and leaves intact as
        // it was.
        std::map<std::string, std::string*> slot = {{"somatic", &set.somatic}, {"poly", &set.poly},
                                                     {"dna", &set.dna},         {"rna", &set.rna},
                                                     {"ref", &set.ref},         {"gtf", &set.gtf}};
        *slot.at(which) = value;
        return identify(set);
    };
    // The variants that differ in options and not in a single file are made by hand from the
    // intact set, because the lambda above only replaces files.
    Set unwritable = intact;
    unwritable.options = {"-o", in.unwritable()};
    Set full = intact;
    full.options = {"-o", "/dev/full"};
    Set negative_window = intact;
    negative_window.options = {"-w", "-5"};
    Set word_depth = intact;
    word_depth.options = {"-d", "ten"};
    const std::string somatic_text = read_file(somatic);
    // The polymorphism at POS 0 precedes the one at 2200 in the same file. The -E option is set so
    // that all polymorphisms are examined, and the run is expected to go on to the region at 2200
    // and end with 0.
    Set telomere_poly = intact;
    telomere_poly.poly = in.text_file("telomere_poly.vcf", with_telomere_record(read_file(poly)));
    telomere_poly.options = {"-E"};
    // The position 3000000000 fits in an unsigned 32-bit number but exceeds 2147483647, so it
    // passes the limit of the other commands and must be stopped by the one for the pileup. A
    // contig missing from the alignments or the reference first draws a warning and a skip; since
    // no other variant is left, the run then ends with 1. The skip of 268 megabases is the odd
    // case: the record is strange but readable, and the run must get on to 2200 and end with 0.
    run_rows({
        {"intact", identify(intact), 0, "somatic region is chr1:1600-1600"},
        {"a reference skip running far past the sequence end",
         with("dna", in.path("far_skip.bam")), 0, "\nRegion within run_mpileup chr1:2200-2200\n"},
        {"a reference skip running far past the sequence end, in the RNA",
         with("rna", in.path("far_skip.bam")), 0, "\nRegion within run_mpileup chr1:2200-2200\n"},
        {"somatic VCF missing", with("somatic", in.missing()), 1, "Unable to open file."},
        {"somatic VCF cut in the middle of a line", with("somatic", in.cut("somatic.vcf", -10)), 1, kDamagedVcf},
        {"somatic VCF garbage", with("somatic", in.garbage("garbage.vcf")), 1, "Unable to"},
        {"somatic position past what the pileup counts",
         with("somatic", in.text_file("far.vcf", vcf_text("chr1", {1600}) + far_record(3000000000))), 1,
         "Unable to read a record from " + in.path("far.vcf") +
             ": the record at chr1:3000000000 lies past position 2147483647, the largest the pileup handles.\n"},
        {"polymorphism VCF missing", with("poly", in.missing()), 1, "Unable to open file."},
        {"somatic VCF missing, by name and cause", with("somatic", in.path("no_somatic.vcf")), 1,
         "Unable to open file. The file " + in.path("no_somatic.vcf") + " cannot be opened (No such file or directory).\n"},
        {"polymorphism VCF missing, by name and cause", with("poly", in.path("no_poly.vcf")), 1,
         "Unable to open file. The file " + in.path("no_poly.vcf") + " cannot be opened (No such file or directory).\n"},
        {"somatic record at POS 0", with("somatic", in.text_file("telomere.vcf", with_telomere_record(somatic_text))), 0,
         "Warning: the record at chr1:0 in " + in.path("telomere.vcf") +
             " names no base of its contig; skipping it.\n\nsomatic region is chr1:1600-1600\n"},
        {"polymorphism at POS 0, all polymorphisms examined", identify(telomere_poly), 0,
         "\ninside process_snps chr1\t1001\t2300\t\t\t\n\n\nsnp region is chr1:2200-2200\nrunning rna mpileup\n"},
        {"polymorphism VCF cut in the middle of a line", with("poly", in.cut("poly.vcf", -10)), 1, kDamagedVcf},
        {"polymorphism VCF empty", with("poly", in.empty("empty.vcf")), 1, "Unable to"},
        {"DNA missing", with("dna", in.missing()), 1, "[init_likelihoods] failed to open " + in.missing()},
        {"DNA truncated beside its index", with("dna", in.half("dna.bam", ".bai")), 1, "truncated"},
        {"DNA cut at a block boundary", with("dna", in.cut("dna.bam", -28, ".bai")), 1, "end-of-file marker is missing"},
        {"DNA garbage", with("dna", in.garbage("garbage.bam")), 1, "[init_likelihoods]"},
        {"DNA without index", with("dna", in.without_index("dna.bam")), 1, "[set_data_iter] fail to load index for"},
        {"RNA truncated beside its index", with("rna", in.half("rna.bam", ".bai")), 1, "truncated"},
        {"RNA without index", with("rna", in.without_index("rna.bam")), 1, "[set_data_iter] fail to load index for"},
        {"a VCF for the RNA", with("rna", in.path("poly.vcf")), 1, "[init_likelihoods]"},
        {"a VCF for the RNA, named as the other commands name it", with("rna", in.path("poly.vcf")), 1,
         "[init_likelihoods] fail to read the header of " + poly + "\n" + poly +
             " is not an alignment file (BAM, SAM or CRAM).\n"},
        {"a VCF for the DNA", with("dna", in.path("somatic.vcf")), 1,
         "[init_likelihoods] fail to read the header of " + somatic + "\n" + somatic +
             " is not an alignment file (BAM, SAM or CRAM).\n"},
        {"a named pipe for the reference", with("ref", in.fifo()), 1, pipe_for_indexed_file(in.fifo())},
        {"a named pipe for the DNA", with("dna", in.fifo()), 1,
         "[init_likelihoods] failed to open " + in.fifo() + ": " + pipe_for_indexed_file(in.fifo())},
        {"a named pipe for the RNA", with("rna", in.fifo()), 1,
         "[init_likelihoods] failed to open " + in.fifo() + ": " + pipe_for_indexed_file(in.fifo())},
        {"DNA beside the index of a header-only copy", with("dna", in.beside_index_of("header_only.bam")), 1,
         "[set_data_iter] " + misfit_index(in.path("index_of_header_only.bam")) +
             "it lists no records on chr1, where the first record of the file lies" +
             rebuild_misfit_index(in.path("index_of_header_only.bam"))},
        {"RNA as CRAM cut at a container boundary", with("rna", in.cram_without_end()), 1,
         "[init_likelihoods] " + in.path("cut_-38_rna.cram") + " is truncated: its end-of-file marker is missing\n"},
        {"reference missing", with("ref", in.missing()), 1, "Unable to open reference FASTA"},
        {"reference missing, by name", with("ref", in.missing()), 1,
         "Unable to open reference FASTA " + in.missing() + ": there is no such file.\n"},
        {"reference garbage, by name", with("ref", in.garbage("garbage.fa")), 1,
         "Unable to open reference FASTA " + in.path("garbage.fa") +
             ": it could not be read as FASTA, or its index (.fai) could not be built beside it.\n"},
        {"alignments for the somatic VCF", with("somatic", in.path("rna.bam")), 1,
         "Unable to read header. The file " + in.path("rna.bam") + " is not VCF or BCF, or its header is damaged.\n"},
        {"alignments for the polymorphism VCF", with("poly", in.path("rna.bam")), 1,
         "Unable to read header. The file " + in.path("rna.bam") + " is not VCF or BCF, or its header is damaged.\n"},
        {"reference garbage", with("ref", in.garbage("garbage.fa")), 1, "Unable to open reference FASTA"},
        {"reference cut short beside its index", with("ref", in.stale_fasta()), 1, kPastTheEnd},
        {"compressed reference beside the index of a longer one", with("ref", in.short_bgzf_fasta()), 1,
         kPastTheEnd},
        {"reference index with 0 bases per line",
         with("ref", in.reference_indexed_as("nobases.fa", kNoBasesPerLine)), 1,
         "The FASTA index " + in.path("nobases.fa") + kInvalidIndex},
        {"reference index with 0 bytes per line",
         with("ref", in.reference_indexed_as("nobytes.fa", kNoBytesPerLine)), 1,
         "The FASTA index " + in.path("nobytes.fa") + kInvalidIndex},
        {"GTF missing", with("gtf", in.missing()), 1,
         "Unable to open GTF file. " + in.missing() + ": No such file or directory\n"},
        {"annotation naming chromosomes otherwise", with("gtf", in.text_file("unprefixed.gtf", unprefixed_gtf_text())),
         0,
         "Warning: not one chromosome of the variants in " + poly + " is named in the annotation " +
             in.path("unprefixed.gtf") + " (chr1 there, 1 in the annotation, for example)"},
        {"GTF garbage", with("gtf", in.garbage("garbage.gtf")), 1, "Expected 9 fields in GTF file " + in.path("garbage.gtf") + " at line 1"},
        {"somatic variant on a chromosome the DNA lacks",
         with("somatic", in.text_file("chrX.vcf", vcf_text("chrX", {1600}))), 1,
         "\nsomatic region is chrX:1600-1600\nWarning: contig chrX is not in the alignments " + dna +
             "; skipping its variants.\n\nNo variant's contig is in the alignments " + dna + ".\n"},
        {"somatic variant on a chromosome the RNA lacks", with("rna", in.path("chr2_only.bam")), 1,
         "\nsomatic region is chr1:1600-1600\nWarning: contig chr1 is not in the alignments " +
             in.path("chr2_only.bam") + "; skipping its variants.\n\nNo variant's contig is in the alignments " +
             in.path("chr2_only.bam") + ".\n"},
        {"somatic variant on a chromosome the reference lacks",
         with("ref", in.text_file("chr2.fa", ">chr2\n" + kReference + "\n")), 1,
         "\nsomatic region is chr1:1600-1600\nWarning: contig chr1 is not in the reference FASTA " +
             in.path("chr2.fa") + "; skipping its variants.\n\nNo variant's contig is in the reference FASTA " +
             in.path("chr2.fa") + ".\n"},
        {"unwritable output", identify(unwritable), 1, "Unable to open " + in.unwritable()},
        {"full disk", identify(full), 1, "Unable to write to /dev/full"},
        {"negative window", identify(negative_window), 1,
         "\nidentify: option -w needs a whole number from 0 to 2147483647, not '-5'\n\nUsage:"},
        {"word for a depth", identify(word_depth), 1,
         "\nidentify: option -d needs a whole number from 0 to 2147483647, not 'ten'\n\nUsage:"},
    });
}

// Results on the standard output that cannot be written (a full disk, a
// reader that went away) fail the run as a file would, instead of ending
// with 0 or dying of SIGPIPE with the results lost.
TEST(BadInputMatrix, StandardOutputLost) {
    Inputs in;
    const std::string bam = in.path("rna.bam"), ref = in.path("ref.fa"), gtf = in.path("genes.gtf"),
                      vcf = in.path("variants.vcf");
    // Has no status, because each of these runs must end with exactly 1.
    struct LostRow {
        std::string name;
        std::vector<std::string> args;
        std::string message;
    };
    // Each row sends results to the standard output, by default or through "-". The BED12 row puts
    // the table into /dev/null so that the junctions alone go to the lost output, and it uses the
    // annotation with the moved exon, without which there would be no novel junction to write. The
    // last row covers a usage text, which is output that can be lost like any other.
    const std::vector<LostRow> rows = {
        {"junctions extract", {"junctions", "extract", bam}, "Output file: NA\nUnable to write to the standard output\n"},
        {"junctions extract -o -", {"junctions", "extract", "-o", "-", bam},
         "Output file: -\nUnable to write to the standard output\n"},
        {"cis-splice-effects identify -j -",
         {"cis-splice-effects", "identify", "-o", "/dev/null", "-j", "-", vcf, bam, ref,
          in.text_file("moved.gtf", moved_exon_gtf_text())},
         "\nUnable to write to the standard output"},
        {"junctions annotate", {"junctions", "annotate", in.path("junctions.bed"), ref, gtf},
         "\nUnable to write the annotated junctions to the standard output.\n"},
        {"variants annotate", {"variants", "annotate", vcf, gtf}, "Unable to write to output VCF file"},
        {"cis-splice-effects identify", {"cis-splice-effects", "identify", vcf, bam, ref, gtf},
         "\nUnable to write to the standard output"},
        {"cis-ase identify",
         {"cis-ase", "identify", in.path("somatic.vcf"), in.path("poly.vcf"), in.path("dna.bam"), bam, ref, gtf},
         "\nUnable to write to the standard output"},
        {"junctions retention", {"junctions", "retention", in.path("sites.tsv"), bam},
         "\nUnable to write to the standard output\n"},
        {"a command's usage", {"junctions"}, "\nUnable to write to the standard output.\n"},
    };
    // The two places fail differently: a full disk refuses the write with an error, while writing
    // to a closed pipe raises SIGPIPE, which ends a process that does not handle it. Going through
    // all rows for each place shows that both lead to the same status and message.
    for (const auto where : {testing_support::LostOutput::full_disk, testing_support::LostOutput::closed_pipe}) {
        const std::string place = where == testing_support::LostOutput::full_disk ? "full disk" : "closed pipe";
        for (const auto& row : rows) {
            const auto result = testing_support::run_quillmar_losing_output(row.args, where);
            EXPECT_EQ(result.status, 1) << row.name << ", " << place << "\n" << result.err;
            // Only standard error is searched, since standard output is the very thing that was
            // lost.
            EXPECT_NE(result.err.find(row.message), std::string::npos)
                << row.name << ", " << place << ": expected \"" << row.message << "\" in\n" << result.err;
        }
    }
}

// "-" as an output path is the standard output, as in the field's other
// tools: the run writes there what it writes by default, and creates no file
// named "-". Only one output may go there.
TEST(Outputs, DashIsTheStandardOutput) {
    Inputs in;
    const std::string bam = in.path("rna.bam"), ref = in.path("ref.fa"), gtf = in.path("genes.gtf"),
                      vcf = in.path("variants.vcf"), table = in.path("table.tsv"), bed = in.path("cse.bed"),
                      annotated = in.path("annotated.vcf");
    // The two command words on their own, because the arguments that follow differ from row to
    // row; the lambda below appends them to a copy.
    const std::vector<std::string> cse = {"cis-splice-effects", "identify"};
    // With the second exon moved, the junction of the reads is novel and the BED12 output has a
    // line to compare. The intact annotation would leave it empty.
    const std::string novel = in.text_file("moved.gtf", moved_exon_gtf_text());
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Hides the Row of the surrounding namespace inside this test. The braces given to run_rows at
    // the end still build the outer type, because its parameter decides that. Each entry holds one
    // run in two forms that differ only in "-" against a path.
    struct Row {
        std::string name;
        std::vector<std::string> args;
        std::string file;  // what the run wrote to stdout must equal this file
        std::vector<std::string> writing_the_file;
    };
    const std::vector<Row> rows = {
        {"junctions extract", {"junctions", "extract", "-o", "-", bam}, table,
         {"junctions", "extract", "-o", table, bam}},
        {"junctions retention", {"junctions", "retention", "-o", "-", in.path("sites.tsv"), bam}, table,
         {"junctions", "retention", "-o", table, in.path("sites.tsv"), bam}},
        {"junctions annotate", {"junctions", "annotate", "-o", "-", in.path("junctions.bed"), ref, gtf}, table,
         {"junctions", "annotate", "-o", table, in.path("junctions.bed"), ref, gtf}},
        {"variants annotate", {"variants", "annotate", "-o", "-", vcf, gtf}, table,
         {"variants", "annotate", "-o", table, vcf, gtf}},
        {"cis-splice-effects table", with(cse, {"-o", "-", vcf, bam, ref, gtf}), table,
         with(cse, {"-o", table, vcf, bam, ref, gtf})},
        {"cis-splice-effects BED12", with(cse, {"-o", table, "-j", "-", vcf, bam, ref, novel}), bed,
         with(cse, {"-o", table, "-j", bed, vcf, bam, ref, novel})},
        {"cis-splice-effects annotated variants", with(cse, {"-o", table, "-v", "-", vcf, bam, ref, gtf}), annotated,
         with(cse, {"-o", table, "-v", annotated, vcf, bam, ref, gtf})},
        {"cis-ase identify",
         {"cis-ase", "identify", "-o", "-", in.path("somatic.vcf"), in.path("poly.vcf"), in.path("dna.bam"), bam,
          ref, gtf},
         table,
         {"cis-ase", "identify", "-o", table, in.path("somatic.vcf"), in.path("poly.vcf"), in.path("dna.bam"), bam,
          ref, gtf}},
    };
    // Several rows write to the same table path, so the comparison has to be finished before the
    // next row overwrites it.
    for (const auto& row : rows) {
        const auto to_file = run_quillmar(row.writing_the_file);
        // An ASSERT, unlike the checks after it: without the file there is nothing to compare
        // with, so the test ends here.
        ASSERT_EQ(to_file.status, 0) << row.name << "\n" << to_file.err;
        const auto to_dash = run_quillmar(row.args);
        EXPECT_EQ(to_dash.status, 0) << row.name << "\n" << to_dash.err;
        // Two empty outputs would be equal, so this makes sure the comparison below says
        // something.
        EXPECT_FALSE(read_file(row.file).empty()) << row.name;
        // The comparison is exact, byte for byte. Any progress text that strayed into the standard
        // output would show up here as a difference.
        EXPECT_EQ(to_dash.out, read_file(row.file)) << row.name;
        // The name is looked up in the test's own working directory, which is where a command
        // started from it would create the file if it took "-" for an ordinary path.
        EXPECT_NE(access("-", F_OK), 0) << row.name << " created a file named -";
    }
    // The whole message with its line breaks. It says that -o is the default, which explains the
    // first row below: no -o is given there, yet the table already claims the standard output.
    const std::string only_one =
        "\nOnly one output can go to the standard output: the table (-o, the default), the junctions BED12 (-j) "
        "or the annotated variants (-v).\n";
    // The rows cover each pair of the three outputs: table and junctions, table and annotated
    // variants, junctions and annotated variants. In the last, the table goes to a file, so the
    // conflict must be found between the other two alone.
    run_rows({
        {"BED12 beside the default table", with(cse, {"-j", "-", vcf, bam, ref, gtf}), 1, only_one},
        {"annotated variants beside the table", with(cse, {"-o", "-", "-v", "-", vcf, bam, ref, gtf}), 1, only_one},
        {"BED12 and annotated variants", with(cse, {"-o", table, "-j", "-", "-v", "-", vcf, bam, ref, gtf}), 1,
         only_one},
    });
}

}  // namespace
