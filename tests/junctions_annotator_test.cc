/*
 * Checks how junctions are annotated against a gene model and a reference. Small GTF and FASTA
 * files are written to a temporary directory, an annotator is built over them, and hand-made
 * junctions pass through it; the fields it fills in are compared with literal values. The walk
 * over the transcripts and the known-junction lookup are also held against one another, and the
 * motif reader against region fetches from the same FASTA. Junction coordinates are 1-based and
 * name the exon bases on either side of the intron, so exons 100-200 and 300-400 give the junction
 * 200-300.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "junctions/junctions_annotator.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// One exon line of the GTF model, with 1-based inclusive coordinates as that format has them. The
// gene text goes out as both gene_id and gene_name, so the same text is what a test expects in
// genes_overlap.
struct ExonSpec {
    std::string transcript;
    std::string gene;
    CHRPOS start, end;
    std::string strand;
};

// Writes the exons to model.gtf in the order given, all on chr1 and without sorting, then loads
// that file and hands the parser back. The file name is fixed, so a second model in the same
// directory would replace the first; the callers use a fresh directory per model.
GtfParser load_model(const TempDir& dir, const std::vector<ExonSpec>& exons) {
    std::string text;
    for (const auto& exon : exons) {
        text += "chr1\tsrc\texon\t" + std::to_string(exon.start) + "\t" + std::to_string(exon.end) + "\t.\t" +
                exon.strand + "\t.\tgene_id \"" + exon.gene + "\"; transcript_id \"" + exon.transcript +
                "\"; gene_name \"" + exon.gene + "\";\n";
    }
    write_file(dir.file("model.gtf"), text);
    GtfParser parser(dir.file("model.gtf"));
    parser.load();
    return parser;
}

// Sets just the interval, strand and chr1; the remaining fields keep what the default constructor
// gave them. Tests on other chromosomes overwrite chrom afterwards.
AnnotatedJunction junction_at(CHRPOS start, CHRPOS end, const std::string& strand) {
    AnnotatedJunction junction;
    junction.chrom = "chr1";
    junction.start = start;
    junction.end = end;
    junction.strand = strand;
    return junction;
}

// Joins in the order of the set, which is byte order and not insertion order, and gives an empty
// string for an empty set. That is why the expected columns below list T1 before T2 whatever the
// walk met first.
std::string joined(const std::set<std::string>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += (out.empty() ? "" : ",") + entry;
    }
    return out;
}

using Positions = std::set<unsigned int>;

// One junction, the model it is annotated against and the fields expected afterwards. The anchor
// is D or A when one end is a known site, DA when one transcript joins both ends directly, NDA
// when both are known but no transcript joins them, and N when neither is.
struct AnchorCase {
    std::string name;
    std::vector<ExonSpec> exons;
    CHRPOS start, end;
    std::string strand;
    // Has the opposite sense of the annotator's setting, so it is negated when passed on.
    bool include_single_exon;
    std::string anchor;
    std::string flags;  // known donor, acceptor, junction as 0/1
    std::string transcripts;
    std::string genes;
    // Compared by count alone; the entries themselves are not looked at.
    size_t exons_skipped;
    // In these rows the first set holds exon ends and the second exon starts, on either strand.
    // They may include the junction's own sites: the plus junction 200-300 expects 300 in the
    // second.
    Positions acceptors_skipped;
    Positions donors_skipped;
};

TEST(JunctionAnnotation, AnchorCasesOnBothStrands) {
    const std::vector<ExonSpec> plus3 = {{"T1", "A", 100, 200, "+"}, {"T1", "A", 300, 400, "+"},
                                         {"T1", "A", 500, 600, "+"}};
    // Exons of minus transcripts are listed from the highest coordinate down, which is transcript
    // order. The donor of a minus junction is therefore its larger coordinate: 250-300 has a known
    // donor at 300, the start of exon 300-400, and is marked D.
    const std::vector<ExonSpec> minus2 = {{"T1", "A", 300, 400, "-"}, {"T1", "A", 100, 200, "-"}};
    const std::vector<ExonSpec> plus4 = {{"T1", "A", 100, 200, "+"}, {"T1", "A", 300, 400, "+"},
                                         {"T1", "A", 500, 600, "+"}, {"T1", "A", 700, 800, "+"}};
    const std::vector<ExonSpec> minus4 = {{"T1", "A", 700, 800, "-"}, {"T1", "A", 500, 600, "-"},
                                          {"T1", "A", 300, 400, "-"}, {"T1", "A", 100, 200, "-"}};
    // The NDA rows show how both ends can be known without a known junction. In the two-transcript
    // row 200 ends an exon of T1 and 500 starts one of T2, yet T1 goes from 200 to 300 and T2 from
    // 250 to 500. Exon 300-400 lies wholly inside the junction, which gives the one skipped exon,
    // and the site sets collect ends 200, 250, 400 and starts 300, 500 from both transcripts.
    const std::vector<AnchorCase> rows = {
        {"plus exact", plus3, 200, 300, "+", false, "DA", "111", "T1", "A", 0, {}, {300}},
        {"minus exact", minus2, 200, 300, "-", false, "DA", "111", "T1", "A", 0, {200}, {}},
        {"plus donor only", plus3, 200, 350, "+", false, "D", "100", "T1", "A", 0, {200}, {300}},
        {"plus acceptor only", plus3, 250, 300, "+", false, "A", "010", "T1", "A", 0, {}, {300}},
        {"minus donor only", minus2, 250, 300, "-", false, "D", "100", "T1", "A", 0, {}, {300}},
        {"minus acceptor only", minus2, 200, 250, "-", false, "A", "010", "T1", "A", 0, {200}, {}},
        {"donor of one, acceptor of another",
         {{"T1", "A", 100, 200, "+"}, {"T1", "A", 300, 400, "+"}, {"T2", "B", 150, 250, "+"},
          {"T2", "B", 500, 600, "+"}},
         200, 500, "+", false, "NDA", "110", "T1,T2", "A,B", 1, {200, 250, 400}, {300, 500}},
        {"opposite strand", plus3, 200, 300, "-", false, "N", "000", "", "", 0, {}, {}},
        {"no transcript near", plus3, 5000, 6000, "+", false, "N", "000", "", "", 0, {}, {}},
        {"single exon skipped", {{"T1", "A", 100, 200, "+"}}, 200, 300, "+", false, "N", "000", "", "", 0, {}, {}},
        {"single exon included", {{"T1", "A", 100, 200, "+"}}, 200, 300, "+", true, "D", "100", "T1", "A", 0,
         {200}, {}},
        {"single exon minus included", {{"T1", "A", 300, 400, "-"}}, 200, 300, "-", true, "D", "100", "T1", "A",
         0, {}, {300}},
        // Every exon is named after the feature column, so one entry at most.
        {"skipped sites plus", plus4, 200, 700, "+", false, "NDA", "110", "T1", "A", 1, {200, 400, 600},
         {300, 500, 700}},
        {"skipped sites minus", minus4, 200, 700, "-", false, "NDA", "110", "T1", "A", 1, {200, 400, 600},
         {300, 500, 700}},
        // T1 is walked before any site is known and stays out; T3, walked
        // after T2 supplied the junction, is counted although it shares nothing.
        {"recorded once a site is known",
         {{"T1", "A", 100, 150, "+"}, {"T1", "A", 400, 450, "+"}, {"T2", "B", 100, 200, "+"},
          {"T2", "B", 300, 400, "+"}, {"T3", "B", 100, 150, "+"}, {"T3", "B", 400, 450, "+"}},
         200, 300, "+", false, "DA", "111", "T2,T3", "B", 0, {}, {300}},
        // The transcript crosses position 16384 and sits in a level-1 bin.
        {"found through a coarser bin", {{"T1", "A", 16000, 16100, "+"}, {"T1", "A", 17000, 17100, "+"}},
         16100, 17000, "+", false, "DA", "111", "T1", "A", 0, {}, {17000}},
    };
    for (const auto& row : rows) {
        TempDir dir;
        // No reference is needed for these cases, so the FASTA name is a placeholder; a motif
        // request on this annotator would have nothing to read.
        JunctionsAnnotator annotator("NA", load_model(dir, row.exons));
        annotator.set_skip_single_exon_genes(!row.include_single_exon);
        AnnotatedJunction junction = junction_at(row.start, row.end, row.strand);
        // Asked before the junction is annotated, so the answer comes from the model and not from
        // fields already filled in. Among the anchors DA is the one that stands for a known
        // junction.
        EXPECT_EQ(annotator.is_known_junction(junction), row.anchor == "DA") << row.name;
        annotator.annotate_junction_with_gtf(junction);
        // Packs the three booleans in a fixed order, donor, acceptor, junction: an NDA junction
        // gives 110 and a DA junction 111.
        const std::string flags = std::string(junction.known_donor ? "1" : "0") +
                                  (junction.known_acceptor ? "1" : "0") + (junction.known_junction ? "1" : "0");
        EXPECT_EQ(junction.anchor, row.anchor) << row.name;
        EXPECT_EQ(flags, row.flags) << row.name;
        EXPECT_EQ(joined(junction.transcripts_overlap), row.transcripts) << row.name;
        EXPECT_EQ(joined(junction.genes_overlap), row.genes) << row.name;
        EXPECT_EQ(junction.exons_skipped.size(), row.exons_skipped) << row.name;
        EXPECT_EQ(junction.acceptors_skipped, row.acceptors_skipped) << row.name;
        EXPECT_EQ(junction.donors_skipped, row.donors_skipped) << row.name;
    }
}

// The known-junction lookup answers as the walk over the transcripts does,
// for every junction between the sites of a model with overlapping, nested
// and repeated exons, exon lines out of order, single-exon transcripts,
// both strands and a second chromosome, asked about chromosome by
// chromosome and back again.
TEST(JunctionAnnotation, KnownJunctionLookupAgreesWithTheWalk) {
    TempDir dir;
    std::string text;
    // Appends to the shared text, so the calls below fix the order of the lines in the file. Gene
    // and transcript take their names from one id, and there is no gene_name attribute, unlike in
    // load_model.
    auto exon = [&text](const std::string& chrom, const std::string& id, CHRPOS start, CHRPOS end, char strand) {
        text += chrom + "\tsrc\texon\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t.\t" + strand +
                "\t.\tgene_id \"G" + id + "\"; transcript_id \"T" + id + "\";\n";
    };
    exon("chr1", "1", 300, 400, '+');
    exon("chr1", "1", 100, 200, '+');
    exon("chr1", "1", 500, 600, '+');
    exon("chr1", "2", 100, 450, '+');  // overlaps the next exon
    exon("chr1", "2", 300, 350, '+');
    exon("chr1", "2", 500, 520, '+');
    exon("chr1", "3", 500, 600, '-');
    exon("chr1", "3", 100, 200, '-');
    exon("chr1", "3", 150, 160, '-');  // nested in the one before
    // A transcript with one exon has no intron, so its ends 700 and 800 must not turn into a known
    // junction in either method.
    exon("chr1", "4", 700, 800, '+');
    exon("chr1", "5", 200, 300, '-');
    exon("chr1", "5", 200, 300, '-');  // the same exon twice: kept once, it frames no junction with itself
    exon("chr1", "5", 400, 450, '-');
    exon("chr2", "6", 100, 200, '+');
    exon("chr2", "6", 300, 400, '+');
    write_file(dir.file("model.gtf"), text);
    GtfParser model(dir.file("model.gtf"));
    model.load();
    // The model is moved into the annotator and must not be used after this.
    JunctionsAnnotator annotator("NA", std::move(model));
    // Holds every exon boundary of the model, plus neighbours one base off around 100, 200, 300
    // and 500, so that an off-by-one in either method shows up as a disagreement.
    const std::vector<CHRPOS> sites = {99, 100, 101, 150, 160, 199, 200, 201, 299, 300, 301, 350, 400,
                                       450, 499, 500, 501, 520, 600, 700, 800};
    size_t known = 0;
    // Coming back to chr1 after chr2 would expose anything kept for the current chromosome and not
    // renewed on a change. The model has no chr3, so that name covers a chromosome without
    // transcripts.
    for (const std::string chrom : {"chr1", "chr2", "chr1", "chr3"}) {
        // The model has no transcript on strand "?", which is the mark extraction writes for an
        // unknown strand.
        for (const std::string strand : {"+", "-", "?"}) {
            for (CHRPOS start : sites) {
                // The pairs are not limited to start before end; reversed and equal ends have to
                // get the same answer from both methods too.
                for (CHRPOS end : sites) {
                    AnnotatedJunction junction = junction_at(start, end, strand);
                    junction.chrom = chrom;
                    // A new junction is made for each pair and looked up first, so neither answer
                    // can depend on annotation left from an earlier step.
                    const bool looked_up = annotator.is_known_junction(junction);
                    annotator.annotate_junction_with_gtf(junction);
                    EXPECT_EQ(looked_up, junction.anchor == "DA") << chrom << ":" << start << "-" << end << strand;
                    known += looked_up ? 1 : 0;
                }
            }
        }
    }
    // Without a floor the test would also pass if both methods said no to everything. Junctions on
    // chr1 count twice, as that chromosome is visited twice.
    EXPECT_GE(known, 13u);
}

// Shows which fields a reset leaves alone: the interval, the strand and variant_info. The splice
// site, anchor, flags and overlap sets go back to their empty state.
TEST(JunctionAnnotation, ResetClearsAnnotationButKeepsInterval) {
    TempDir dir;
    JunctionsAnnotator annotator("NA", load_model(dir, {{"T1", "A", 100, 200, "+"}, {"T1", "A", 300, 400, "+"}}));
    AnnotatedJunction junction = junction_at(200, 300, "+");
    junction.variant_info = "chr1:250";
    junction.splice_site = "GT-AG";
    annotator.annotate_junction_with_gtf(junction);
    // Makes sure there is an annotation to clear; otherwise the check after the reset would prove
    // nothing.
    ASSERT_EQ(junction.anchor, "DA");
    junction.reset();
    std::ostringstream line;
    junction.print(line, true);
    // The empty gene and transcript sets print as NA and the skipped sets as 0, while empty name,
    // score and splice site leave their columns blank.
    EXPECT_EQ(line.str(), "chr1\t200\t300\t\t\t+\t\t0\t0\t0\tN\t0\t0\t0\tNA\tNA\tchr1:250\n");
}

TEST(AnnotatedJunctionTable, HeaderAndLineWithAndWithoutVariantInfo) {
    std::ostringstream header;
    AnnotatedJunction::print_header(header, false);
    EXPECT_EQ(header.str(),
              "chrom\tstart\tend\tname\tscore\tstrand\tsplice_site\tacceptors_skipped\texons_skipped\t"
              "donors_skipped\tanchor\tknown_donor\tknown_acceptor\tknown_junction\tgenes\ttranscripts\n");
    std::ostringstream header_with;
    AnnotatedJunction::print_header(header_with, true);
    // Drops the newline of the shorter header before adding the column, so the two headers can
    // differ in nothing but variant_info.
    EXPECT_EQ(header_with.str(), header.str().substr(0, header.str().size() - 1) + "\tvariant_info\n");

    AnnotatedJunction junction = junction_at(200, 300, "-");
    junction.name = "J1";
    junction.score = "7";
    junction.splice_site = "GT-AG";
    junction.anchor = "D";
    junction.known_donor = true;
    // Both sets are filled out of order to show that the table sorts them as text: A before B, and
    // T10 before T2.
    junction.genes_overlap = {"B", "A"};
    junction.transcripts_overlap = {"T2", "T10"};
    // The three sets have different sizes, 2, 1 and 3, so a mix-up between their count columns
    // would show.
    junction.acceptors_skipped = {5, 6};
    junction.exons_skipped = {"exon"};
    junction.donors_skipped = {1, 2, 3};
    // Set before both prints, so the first one also shows that the value is held back when the
    // column is not asked for.
    junction.variant_info = "v1";
    std::ostringstream without, with;
    junction.print(without, false);
    junction.print(with, true);
    EXPECT_EQ(without.str(), "chr1\t200\t300\tJ1\t7\t-\tGT-AG\t2\t1\t3\tD\t1\t0\t0\tA,B\tT10,T2\n");
    EXPECT_EQ(with.str(), "chr1\t200\t300\tJ1\t7\t-\tGT-AG\t2\t1\t3\tD\t1\t0\t0\tA,B\tT10,T2\tv1\n");
}

TEST(AnnotatedJunctionTable, FromExtractedJunction) {
    Junction extracted;
    extracted.chrom = "chr2";
    extracted.start = 1050;  // first intron base, 0-based
    extracted.end = 1250;    // first base of the right anchor, 0-based
    extracted.thick_start = 1000;
    extracted.thick_end = 1300;
    extracted.name = "JUNC00000001";
    extracted.score = "3";
    extracted.strand = "+";
    const AnnotatedJunction junction(extracted);
    EXPECT_EQ(junction.chrom, "chr2");
    EXPECT_EQ(junction.start, 1050u);
    // The 0-based index 1250 is position 1251 counted from 1, the first exon base after the
    // intron. The start needs no change: 0-based 1050 is the first intron base, and 1-based 1050
    // is the last exon base before it.
    EXPECT_EQ(junction.end, 1251u);
    EXPECT_EQ(junction.name, "JUNC00000001");
    EXPECT_EQ(junction.score, "3");
    EXPECT_EQ(junction.strand, "+");
    EXPECT_TRUE(junction.other_idxs.empty());
    EXPECT_EQ(junction.anchor, "N");
    EXPECT_TRUE(junction.splice_site.empty());
}

// The ends move inwards by the two anchor sizes: with 1000-1300 and sizes 50,50 the start becomes
// 1000 + 50 = 1050 and the end 1300 - 50 + 1 = 1251. A trailing comma in the size list is
// accepted, but it does not stand in for a second size.
TEST(JunctionEnds, Bed12LinesToJunctionCoordinates) {
    struct Row {
        std::vector<std::string> fields;
        CHRPOS start, end;
        std::string error;  // empty when the line is accepted
    };
    // Thirteen fields are built and then cut to the wanted number: 12 drops the surplus one, 13
    // keeps it, and 11 also loses the block starts. The sizes at index 10 survive in all three, so
    // the failure messages below can print them.
    auto line = [](const std::string& sizes, size_t columns = 12) {
        std::vector<std::string> fields = {"chr1", "1000", "1300", "J", "3", "+", "1000", "1300", "255,0,0", "2",
                                           sizes, "0,250", "extra"};
        fields.resize(columns);
        return fields;
    };
    // The fixed text, then the line, the input and the cause (no input was
    // opened here, so its name is empty).
    const std::string error = "BED line not in BED12 format. start: chr1:1000 (line 0 of : ";
    const std::vector<Row> rows = {
        {line("50,50"), 1050, 1251, ""},
        {line("50,50,"), 1050, 1251, ""},
        {line("50,50", 13), 0, 0, error + "13 fields where BED12 has 12)"},
        {line("50,50", 11), 0, 0, error + "11 fields where BED12 has 12)"},
        {line(""), 0, 0, error + "the block sizes (column 11) are empty)"},
        {line("50"), 0, 0, error + "one block size where a junction has two anchors)"},
        {line("50,"), 0, 0, error + "one block size where a junction has two anchors)"},
    };
    JunctionsAnnotator annotator;
    for (const auto& row : rows) {
        BED bed("chr1", 1000, 1300);
        bed.fields = row.fields;
        try {
            annotator.adjust_junction_ends(bed);
            // Reached when nothing was thrown, which is right just for the rows without an
            // expected message.
            EXPECT_TRUE(row.error.empty()) << "accepted " << row.fields.size() << " columns, " << row.fields[10];
            EXPECT_EQ(bed.start, row.start);
            EXPECT_EQ(bed.end, row.end);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), row.error) << row.fields.size() << " columns, " << row.fields[10];
        }
    }
}

TEST(SpliceSite, MotifFromTheReferenceOnBothStrands) {
    TempDir dir;
    // 1-based: intron of the junction 10-30 runs 11..29; motif halves 11-12, 28-29.
    std::string plain(60, 'C');
    // String indexes count from 0, so index 10 is position 11 and index 27 is position 28.
    plain.replace(10, 2, "GT");
    plain.replace(27, 2, "AG");
    std::string masked = plain;
    masked.replace(10, 2, "gT");
    masked.replace(27, 2, "ag");
    testing_support::make_indexed_fasta({{"chr1", plain}, {"chr2", masked}, {"chr3", "ACGTA"}},
                                        dir.file("ref.fa"));
    struct Row {
        std::string chrom;
        CHRPOS start, end;
        std::string strand;
        std::string motif;
    };
    // On the minus strand the halves are swapped and reverse-complemented: AG at 28-29 becomes CT
    // and comes first, GT at 11-12 becomes AC. Strand "?" is read like plus. In the last row the
    // intron 1-5 of ACGTA gives AC from 1-2 and TA from 4-5.
    const std::vector<Row> rows = {
        {"chr1", 10, 30, "+", "GT-AG"},
        {"chr1", 10, 30, "-", "CT-AC"},
        {"chr1", 10, 30, "?", "GT-AG"},
        // Soft-masked bases read as the same bases unmasked, on both strands.
        {"chr2", 10, 30, "+", "GT-AG"},
        {"chr2", 10, 30, "-", "CT-AC"},
        // The motif may end on the sequence's last base.
        {"chr3", 0, 6, "+", "AC-TA"},
    };
    // An empty model is enough here, since the motif comes from the reference alone.
    JunctionsAnnotator annotator(dir.file("ref.fa"), GtfParser());
    for (const auto& row : rows) {
        AnnotatedJunction junction = junction_at(row.start, row.end, row.strand);
        junction.chrom = row.chrom;
        annotator.get_splice_site(junction);
        EXPECT_EQ(junction.splice_site, row.motif) << row.chrom << " " << row.strand;
    }
    // A motif cut by the end of its sequence would read "CG-A" or "-": the
    // junction is refused as one on an unknown sequence is.
    struct Refused {
        std::string chrom;
        CHRPOS start, end;
        std::string message;
    };
    const std::string ref = dir.file("ref.fa");
    // The message names the first half that cannot be read. For 1-7 on the five-base chr3 the left
    // half 2-3 exists, so the right half 5-6 is named; for 4-20 the left half 5-6 already reaches
    // past the end.
    const std::vector<Refused> refused = {
        {"chrX", 10, 30, "Unable to extract FASTA sequence for position chrX:11-12: the reference " + ref +
                             " has no sequence named chrX.\n"},
        {"chr3", 1, 7, "Unable to extract FASTA sequence for position chr3:5-6: the sequence chr3 of the reference " +
                           ref + " is 5 bases long, and the junction chr3:1-7 reaches past its end.\n"},
        {"chr3", 4, 20, "Unable to extract FASTA sequence for position chr3:5-6: the sequence chr3 of the reference " +
                            ref + " is 5 bases long, and the junction chr3:4-20 reaches past its end.\n"},
        {"chr3", 30, 60, "Unable to extract FASTA sequence for position chr3:31-32: the sequence chr3 of the "
                         "reference " + ref + " is 5 bases long, and the junction chr3:30-60 reaches past its end.\n"},
    };
    for (const auto& row : refused) {
        AnnotatedJunction junction = junction_at(row.start, row.end, "+");
        junction.chrom = row.chrom;
        try {
            annotator.get_splice_site(junction);
            ADD_FAILURE() << row.chrom << ":" << row.start << "-" << row.end << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
}

// Motifs read straight by name and numbers are the bases the region texts
// give, wherever the junction lies: at a sequence's first base, across line
// ends, up to its last base (past it, refused), in plain and compressed references
// and in one whose names hold a colon (read through the texts alone).
TEST(SpliceSite, MotifsAreTheBasesOfTheRegionTexts) {
    std::string bases;
    for (size_t i = 0; i < 150; ++i) {
        // Mixes both cases and N. The i / 13 term shifts the pattern, so it does not simply repeat
        // after ten bases and a read from a wrong offset is less likely to match by chance.
        bases += "ACGTacgtNn"[(i * 7 + i / 13) % 10];
    }
    const std::vector<std::pair<std::string, std::string>> sequences = {
        {"chr1", bases}, {"chr2", bases.substr(0, 61)}};
    std::vector<std::pair<std::string, std::string>> with_colon = sequences;
    // This name looks like a region in itself. It is in the reference just to be present; the
    // junctions tested lie on chr1 and chr2.
    with_colon.push_back({"chrUn:1-2", "ACGT"});
    struct Reference {
        std::vector<std::pair<std::string, std::string>> sequences;
        bool bgzf;
    };
    for (const auto& reference : {Reference{sequences, false}, Reference{sequences, true}, Reference{with_colon, false}}) {
        TempDir dir;
        const std::string ref = dir.file(reference.bgzf ? "ref.fa.gz" : "ref.fa");
        testing_support::make_indexed_fasta(reference.sequences, ref, reference.bgzf);
        JunctionsAnnotator annotator(ref, GtfParser());
        // A second annotator fetches the expected bases, so the two ways of reading share no
        // object.
        JunctionsAnnotator by_text(ref, GtfParser());
        for (const auto& sequence : sequences) {
            const CHRPOS length = static_cast<CHRPOS>(sequence.second.size());
            for (CHRPOS start = 0; start <= length + 2; ++start) {
                // The nearest end, start + 3, leaves an intron of two bases, so both halves are
                // the same pair. With length + 1 the intron ends on the last base of the sequence,
                // and length + 3 lies beyond it.
                for (CHRPOS end : {start + 3, start + 62, length, length + 1, length + 3}) {
                    // Such an intron has fewer than two bases and cannot hold a motif half. The
                    // ends taken from the length fall here once start comes close to it.
                    if (end <= start + 2) {
                        continue;
                    }
                    AnnotatedJunction junction = junction_at(start, end, "+");
                    junction.chrom = sequence.first;
                    // The halves cover start + 1 to start + 2 and end - 2 to end - 1. For the
                    // 61-base chr2 this accepts a start of 59 and an end of 62, and refuses 60 or
                    // 63.
                    if (start + 2 > length || end - 1 > length) {
                        // Past the last base: refused, not cut short.
                        EXPECT_THROW(annotator.get_splice_site(junction), std::runtime_error);
                        continue;
                    }
                    annotator.get_splice_site(junction);
                    const std::string& chrom = sequence.first;
                    const std::string want =
                        by_text.get_reference_sequence(chrom + ":" + std::to_string(start + 1) + "-" +
                                                       std::to_string(start + 2)) +
                        "-" +
                        by_text.get_reference_sequence(chrom + ":" + std::to_string(end - 2) + "-" +
                                                       std::to_string(end - 1));
                    // Motifs are reported in upper case, so the fetched text is raised before it
                    // is compared.
                    std::string upper = want;
                    for (char& base : upper) {
                        // The cast matters because toupper is undefined for negative values other
                        // than EOF, and char may be signed.
                        base = static_cast<char>(std::toupper(static_cast<unsigned char>(base)));
                    }
                    EXPECT_EQ(junction.splice_site, upper) << ref << " " << chrom << ":" << start << "-" << end;
                }
            }
        }
    }
}

TEST(SpliceSite, UnloadableReferenceIsAFetchFailure) {
    TempDir dir;
    write_file(dir.file("not_fasta.txt"), "this is not a FASTA file\n");
    for (const std::string& ref : {dir.file("missing.fa"), dir.file("not_fasta.txt")}) {
        // Built outside the try block: an unusable reference must not fail here but at the first
        // fetch, where the message can name the position.
        JunctionsAnnotator annotator(ref, GtfParser());
        AnnotatedJunction junction = junction_at(10, 30, "+");
        try {
            annotator.get_splice_site(junction);
            ADD_FAILURE() << ref << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to extract FASTA sequence for position chr1:11-12: the reference " +
                                                 ref + " cannot be loaded as an indexed FASTA.\n");
        }
    }
}

}  // namespace
