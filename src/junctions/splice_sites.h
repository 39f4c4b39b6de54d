#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "utils/common.h"
#include "utils/hts_handles.h"

// One exon-intron boundary of a transcript. `position` is the 1-based
// position of the intron base that touches the exon; strand and type say
// on which side of the boundary the intron lies.
struct SpliceSite {
    std::string chrom;
    CHRPOS position = 0;
    char strand = '+';
    bool donor = true;
    // Line of the site table, for messages.
    uint64_t line = 0;

    // A donor on "+" and an acceptor on "-" start their intron; the other
    // two end it.
    bool intron_on_right() const { return (strand == '+') == donor; }
    // 0-based position of the first base right of the boundary: the intron
    // base itself when the intron starts there, the exon base after it when
    // the intron ends there.
    CHRPOS boundary() const { return intron_on_right() ? position - 1 : position; }
    const char* type_name() const { return donor ? "donor" : "acceptor"; }
};

// Reads a table of splice sites one line at a time, plain or gzip/BGZF
// compressed: tab-separated chrom, position, strand (+ or -) and type
// (donor or acceptor); lines starting with '#' and empty lines are skipped.
// The sites of one chromosome come together, in increasing position, so that
// the alignments can be read in one pass; the chromosomes may come in any
// order. Every fault (unreadable file, malformed line, order broken) throws
// a message naming the file and the line.
class SpliceSiteReader {
  public:
    explicit SpliceSiteReader(const std::string& path);

    // False at the end of the table.
    bool next(SpliceSite& site);
    const std::string& path() const { return path_; }

  private:
    [[noreturn]] void fail(const std::string& cause) const;
    void parse(const char* text, size_t length, SpliceSite& site) const;
    void check_order(const SpliceSite& site);

    std::string path_;
    HtsFilePtr file_;
    uint64_t line_number_ = 0;
    std::string chrom_;
    CHRPOS last_position_ = 0;
    // Chromosomes whose sites are behind us: a chromosome met again would
    // need a second pass.
    std::unordered_set<std::string> finished_chroms_;
};
