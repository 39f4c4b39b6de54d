// An output path that names one of the run's inputs (or another output) is
// refused before anything is opened for writing, so the input survives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_quillmar;
using testing_support::TempDir;
using testing_support::write_file;

// One refused run. The args are typed as bare names from inside the run's directory, so the
// refusal repeats them exactly as written here. The victim may differ from the -o argument:
// writing to hard.bam or soft.bam would destroy in.bam, so in.bam is the file checked.
struct OverwriteCase {
    const char* name;
    std::vector<std::string> args;  // file names are taken from the run's directory
    const char* victim;             // the input that must keep its bytes
    const char* message;            // what standard error must say
};

// Joined straight onto a row's message before the search, so both halves must appear as one
// unbroken sentence.
const char* const kSameInput = " (the same file); writing it would destroy the input. Choose another output path.";

// Every file the rows name exists with its own contents; the inputs need not
// be valid, since the refusal comes before any of them is read.
void make_inputs(const TempDir& dir) {
    // Both index spellings are present: in.bam.bai adds to the whole name, while stem.bai replaces
    // the extension of stem.bam.
    for (const char* name : {"in.bam", "in.bam.bai", "stem.bam", "stem.bai", "j.bed", "ref.fa", "ref.fa.fai", "genes.gtf", "sites.tsv",
                             "v.vcf", "p.vcf", "dna.bam", "rna.bam", "t1.tsv"}) {
        write_file(dir.file(name), std::string("contents of ") + name + "\n");
    }
    // Pairs S1 with a table that exists, as the command-line form "S1 t1.tsv" does.
    write_file(dir.file("list.txt"), "S1\tt1.tsv\n");
    ::mkdir(dir.file("cohort").c_str(), 0777);
    // One merge row passes the directory cohort as its output, so the clash is with a file inside
    // it and not with the -o path itself.
    write_file(dir.file("cohort/samples.tsv"), "S1\n");
    // A hard link has no path text in common with in.bam, only the same underlying file, so
    // comparing names could not find this clash. ASSERT_EQ returns from the enclosing function on
    // failure, which is why this helper must return void.
    ASSERT_EQ(::link(dir.file("in.bam").c_str(), dir.file("hard.bam").c_str()), 0);
    // The relative target is resolved from the link's own directory, so it works wherever the
    // temporary directory lies.
    ASSERT_EQ(::symlink("in.bam", dir.file("soft.bam").c_str()), 0);
}

TEST(OutputGuard, RefusesAnOutputThatIsAnInput) {
    const std::vector<OverwriteCase> cases = {
        {"extract over its alignments", {"junctions", "extract", "-o", "in.bam", "in.bam"}, "in.bam", "The output in.bam is the input in.bam"},
        {"extract over a hard link", {"junctions", "extract", "-o", "hard.bam", "in.bam"}, "in.bam", "The output hard.bam is the input in.bam"},
        {"extract over a symbolic link", {"junctions", "extract", "-o", "soft.bam", "in.bam"}, "in.bam", "The output soft.bam is the input in.bam"},
        {"extract over the index", {"junctions", "extract", "-o", "in.bam.bai", "in.bam"}, "in.bam.bai", "The output in.bam.bai is the input in.bam.bai"},
        {"extract over the index under the stem", {"junctions", "extract", "-o", "stem.bai", "stem.bam"}, "stem.bai", "The output stem.bai is the input stem.bai"},
        {"annotate over its junctions", {"junctions", "annotate", "-o", "j.bed", "j.bed", "ref.fa", "genes.gtf"}, "j.bed", "The output j.bed is the input j.bed"},
        {"annotate over the annotation", {"junctions", "annotate", "-o", "genes.gtf", "j.bed", "ref.fa", "genes.gtf"}, "genes.gtf", "The output genes.gtf is the input genes.gtf"},
        {"annotate over the FASTA index", {"junctions", "annotate", "-o", "ref.fa.fai", "j.bed", "ref.fa", "genes.gtf"}, "ref.fa.fai", "The output ref.fa.fai is the input ref.fa.fai"},
        {"retention over its sites", {"junctions", "retention", "-o", "sites.tsv", "sites.tsv", "in.bam"}, "sites.tsv", "The output sites.tsv is the input sites.tsv"},
        {"partial merge over a table", {"junctions", "merge", "-p", "-o", "t1.tsv", "ref.fa.fai", "S1", "t1.tsv"}, "t1.tsv", "The output t1.tsv is the input t1.tsv"},
        {"partial merge over its list", {"junctions", "merge", "-p", "-o", "list.txt", "-l", "list.txt", "ref.fa.fai"}, "list.txt", "The output list.txt is the input list.txt"},
        {"merge over a table in its directory", {"junctions", "merge", "-o", "cohort", "ref.fa.fai", "S1", "cohort/samples.tsv"}, "cohort/samples.tsv", "The output cohort/samples.tsv is the input cohort/samples.tsv"},
        {"variants over its VCF", {"variants", "annotate", "-o", "v.vcf", "v.vcf", "genes.gtf"}, "v.vcf", "The output v.vcf is the input v.vcf"},
        {"cis-splice-effects table over its VCF", {"cis-splice-effects", "identify", "-o", "v.vcf", "v.vcf", "in.bam", "ref.fa", "genes.gtf"}, "v.vcf", "The output v.vcf is the input v.vcf"},
        {"cis-splice-effects BED12 over its alignments", {"cis-splice-effects", "identify", "-o", "out.tsv", "-j", "in.bam", "v.vcf", "in.bam", "ref.fa", "genes.gtf"}, "in.bam", "The output in.bam is the input in.bam"},
        {"cis-ase over its polymorphisms", {"cis-ase", "identify", "-o", "p.vcf", "v.vcf", "p.vcf", "dna.bam", "rna.bam", "ref.fa", "genes.gtf"}, "p.vcf", "The output p.vcf is the input p.vcf"},
    };
    for (const OverwriteCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new directory for each row keeps a file damaged by one failing row from affecting the
        // next.
        TempDir dir;
        make_inputs(dir);
        const std::string before = read_file(dir.file(row.victim));
        std::vector<std::string> args = row.args;
        // The cd makes the bare names in args resolve, and exec replaces the shell so that the
        // status is the program's own. QUILLMAR_BINARY must be a string literal, since it is
        // joined to its neighbours at compile time, and its path is looked up after the cd.
        std::string command = "cd '" + dir.path() + "' && exec '" QUILLMAR_BINARY "'";
        for (const std::string& arg : args) {
            command += " '" + arg + "'";
        }
        const std::string err_path = dir.file("stderr.txt");
        const int status = std::system((command + " > /dev/null 2> '" + err_path + "'").c_str());
        // WEXITSTATUS has a meaning only after a normal exit, so a run killed by a signal stops
        // the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // A search, not an equality check, because the banner is printed on standard error too.
        EXPECT_NE(read_file(err_path).find(std::string(row.message) + kSameInput), std::string::npos)
            << read_file(err_path);
        // The status and message alone would not show that the file survived: had it been
        // truncated first, this would read "" instead of "contents of in.bam" and a newline.
        EXPECT_EQ(read_file(dir.file(row.victim)), before);
    }
}

TEST(OutputGuard, RefusesTwoOutputsUnderOneName) {
    TempDir dir;
    make_inputs(dir);
    // out.tsv is not among the files made above, so the clash has to be found between two paths
    // where nothing exists yet.
    const auto result = run_quillmar({"cis-splice-effects", "identify", "-o", dir.file("out.tsv"), "-v",
                                      dir.file("out.tsv"), dir.file("v.vcf"), dir.file("in.bam"), dir.file("ref.fa"),
                                      dir.file("genes.gtf")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("The outputs " + dir.file("out.tsv") + " and " + dir.file("out.tsv") +
                              " are the same file. Choose another output path."),
              std::string::npos)
        << result.err;
}

TEST(OutputGuard, LetsOtherOutputsThrough) {
    // A new file, /dev/null and the standard output are never an input.
    TempDir dir;
    make_inputs(dir);
    // The status is not checked, since the inputs are placeholder text and not real alignments or
    // sites.
    for (const std::string& output : {dir.file("new.tsv"), std::string("/dev/null"), std::string("-")}) {
        SCOPED_TRACE(output);
        const auto result = run_quillmar({"junctions", "retention", "-o", output, dir.file("sites.tsv"), dir.file("in.bam")});
        // Both refusals, output against input and output against output, end with this phrase, so
        // one search rules out either.
        EXPECT_EQ(result.err.find("Choose another output path"), std::string::npos) << result.err;
    }
}

}  // namespace
