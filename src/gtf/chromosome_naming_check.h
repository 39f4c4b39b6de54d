#pragma once

#include <iosfwd>
#include <string>

class GtfParser;

// Notices an input not one of whose records lies on a chromosome that the
// annotation names, as when one file calls them "1", "2" and the other
// "chr1", "chr2": every record then comes out unannotated without a word.
// An empty result may be right, so this is a warning and not a failure.
class ChromosomeNamingCheck {
  public:
    // Once per record, or per run of records on one chromosome;
    // in_annotation says whether the annotation has transcripts there.
    void note(const std::string& chrom, bool in_annotation);
    // After the last record: when records were noted and none of them was
    // on an annotated chromosome, writes one warning naming an example of
    // each naming. records says what was read, as "the variants in x.vcf".
    // An annotation without transcripts has been warned about at its load.
    void warn_if_nothing_matched(const GtfParser& annotation, const std::string& records, std::ostream& err);

  private:
    bool noted_ = false;
    bool matched_ = false;
    bool warned_ = false;
    std::string example_;  // the chromosome of the first record
};
