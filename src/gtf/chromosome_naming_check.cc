/*
 * Remembers across calls whether some record matched the annotation, and turns that into at most
 * one warning per object once the records are through.
 */
#include "gtf/chromosome_naming_check.h"

#include <ostream>

#include "gtf/gtf_parser.h"

void ChromosomeNamingCheck::note(const std::string& chrom, bool in_annotation) {
    // A match is final: without this return, the plain assignment below would let a later
    // unannotated chromosome set matched_ back to false.
    if (matched_) {
        return;
    }
    if (!noted_) {
        noted_ = true;
        example_ = chrom;
    }
    matched_ = in_annotation;
}

void ChromosomeNamingCheck::warn_if_nothing_matched(const GtfParser& annotation, const std::string& records,
                                                    std::ostream& err) {
    const std::string annotated = annotation.example_chromosome();
    // Noting "1" as false and then "2" as true ends here silently, as does a second call after a
    // warning.
    if (!noted_ || matched_ || warned_ || annotated.empty()) {
        return;
    }
    warned_ = true;
    err << "Warning: not one chromosome of " << records << " is named in the annotation " << annotation.gtffile()
        << " (" << example_ << " there, " << annotated
        << " in the annotation, for example); nothing could be matched to a transcript. Check that both "
           "files name chromosomes alike.\n";
}
