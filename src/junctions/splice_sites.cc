/*
 * Reads a table of splice sites through htslib and hands them out one per call, ending in a
 * std::runtime_error when the file or a line does not hold up. The constructor opens the file and
 * refuses other formats and cut-off data before a site is given out. After that, next() takes one
 * line at a time through parse() and then check_order(), which compares it with the sites before.
 * The line counter is raised before either runs, so that fail() names the right line.
 */
#include "junctions/splice_sites.h"

#include <htslib/kseq.h>
#include <htslib/kstring.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "utils/hts_checks.h"

SpliceSiteReader::SpliceSiteReader(const std::string& path) : path_(path) {
    // Cleared first, so that a value left by an earlier call is not reported as the cause; while
    // it stays 0 the message below goes without one.
    errno = 0;
    file_.reset(hts_open(path.c_str(), "r"));
    if (!file_) {
        // htslib gives ENOEXEC for data it takes for no format at all
        // (binary bytes where text should be).
        if (errno == ENOEXEC) {
            throw std::runtime_error("The splice sites " + path + " are not a text table of sites (binary data).\n");
        }
        throw std::runtime_error("Unable to open the splice sites " + path +
                                 (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string()) + "\n");
    }
    // htslib recognises alignments, variants and indexes by their magic;
    // none of them is a table of sites, whatever their text would parse to.
    const htsFormat* format = hts_get_format(file_.get());
    if (format->category == sequence_data || format->category == variant_data || format->category == index_file) {
        throw std::runtime_error("The splice sites " + path + " are not a text table of sites but " +
                                 hts_format_file_extension(format) + " data.\n");
    }
    // A BGZF file cut between two blocks still decompresses without an error, so the missing end
    // marker is what tells that sites are lost.
    if (bgzf_end_marker_missing(file_.get())) {
        throw std::runtime_error("Unable to read the splice sites " + path +
                                 " to their end. The file may be truncated or corrupt.\n");
    }
}

void SpliceSiteReader::fail(const std::string& cause) const {
    throw std::runtime_error("Malformed splice site at line " + std::to_string(line_number_) + " of " + path_ + ": " +
                             cause + "\n");
}

bool SpliceSiteReader::next(SpliceSite& site) {
    kstring_t& line = file_->line;
    for (;;) {
        const int status = hts_getline(file_.get(), KS_SEP_LINE, &line);
        if (status == -1) {
            return false;
        }
        if (status < -1) {
            throw std::runtime_error("Unable to read the splice sites " + path_ + " to their end (after line " +
                                     std::to_string(line_number_) + "). The file may be truncated or corrupt.\n");
        }
        // Comment lines and empty lines are counted too, so the number in a message matches the
        // line an editor shows.
        ++line_number_;
        // Without a byte-order mark before the first line: it would be part
        // of the first site's chromosome, which then names no contig.
        const std::string_view content = common::line_content(std::string_view(line.s, line.l), line_number_ == 1);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        parse(content.data(), content.size(), site);
        check_order(site);
        return true;
    }
}

// Fills the site only after all the checks have passed, so a malformed line leaves it as it was.
// The text is a view into htslib's line buffer, which the next read overwrites; the chromosome is
// therefore copied.
void SpliceSiteReader::parse(const char* text, size_t length, SpliceSite& site) const {
    const std::string_view whole(text, length);
    if (whole.find('\0') != std::string_view::npos) {
        fail("the line holds a NUL byte; is this a binary file?");
    }
    std::string_view columns[4];
    size_t count = 0;
    size_t from = 0;
    for (;;) {
        const size_t tab = whole.find('\t', from);
        // Coming round with four columns means that a tab followed the fourth. The count of 5
        // stands for "more" and ends the loop before columns[] overflows: a trailing tab after
        // "donor" is refused this way, while "chr1", "5", "+" leaves with 3.
        if (count == 4) {
            count = 5;
            break;
        }
        columns[count++] = whole.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        if (tab == std::string_view::npos) {
            break;
        }
        from = tab + 1;
    }
    if (count != 4) {
        fail("expected 4 tab-separated columns (chrom, position, strand, donor or acceptor), found " +
             std::string(count > 4 ? "more" : std::to_string(count)));
    }
    if (columns[0].empty()) {
        fail("the chromosome (column 1) is empty");
    }
    uint64_t position = 0;
    // Positions are 1-based, so 0 is refused although it parses; boundary() subtracts 1 when the
    // intron lies on the right.
    if (!common::parse_whole_number(columns[1], common::kMaxOptionNumber, position) || position == 0) {
        fail("the position (column 2) must be a whole number from 1 to " + std::to_string(common::kMaxOptionNumber) +
             ", not '" + std::string(columns[1]) + "'");
    }
    if (columns[2] != "+" && columns[2] != "-") {
        fail("the strand (column 3) must be + or -, not '" + std::string(columns[2]) + "'");
    }
    if (columns[3] != "donor" && columns[3] != "acceptor") {
        fail("the site type (column 4) must be donor or acceptor, not '" + std::string(columns[3]) + "'");
    }
    site.chrom.assign(columns[0]);
    site.position = static_cast<CHRPOS>(position);
    site.strand = columns[2][0];
    site.donor = columns[3] == "donor";
    site.line = line_number_;
}

void SpliceSiteReader::check_order(const SpliceSite& site) {
    if (site.chrom == chrom_) {
        // Equal positions pass, since two sites may share one: 100, 100, 250 is in order, 250, 100
        // is not.
        if (site.position < last_position_) {
            fail("position " + std::to_string(site.position) + " comes after " + std::to_string(last_position_) +
                 " on " + site.chrom + "; the sites of a chromosome must be sorted by position");
        }
        last_position_ = site.position;
        return;
    }
    // With chr1, chr2, chr1 the third site fails here, as chr1 went into the set when chr2 began.
    if (finished_chroms_.count(site.chrom) != 0) {
        fail("the sites of " + site.chrom + " are split by those of another chromosome; each chromosome's sites "
             "must come together");
    }
    // Empty only before the first site, because parse() refuses an empty chromosome.
    if (!chrom_.empty()) {
        finished_chroms_.insert(chrom_);
    }
    chrom_ = site.chrom;
    last_position_ = site.position;
}
