// The GTF reader: the attribute lookup on its own, the line parser and the
// exon filing line by line with the model built from them, and a whole load()
// of a (plain or gzip-compressed, GTF or GFF3) file. The first byte picks the part,
// counted from the digit '0': 0 attribute lookup (first line the key, the rest
// the attribute column), 1 line by line, 2 whole file (then packed_input).

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "gtf/gtf_parser.h"
#include "utils/bedtools/lineFileUtilities.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    Tokenize(text, lines, '\n');
    return lines;
}

// The attribute pieces of every exon line, split as the parser splits them.
std::vector<std::string> pieces_of(const std::string& attributes) {
    std::vector<std::string> pieces;
    Tokenize(attributes, pieces, ';');
    return pieces;
}

// The ids of one transcript bin as the slow and the fast query give them.
std::vector<std::string> bin_ids(const GtfParser& parser, const std::string& chrom, BIN bin) {
    std::vector<std::string> ids;
    for (const TranscriptRef& ref : parser.transcripts_in_bin(chrom, bin)) {
        // Every pointer must lead into the live model (ASan checks the reads);
        // only transcripts with exons are filed.
        if (ref.exons->empty()) {
            abort();
        }
        volatile size_t touched = ref.gene->size() + ref.chrom->size() + ref.strand->size() + ref.exons->front().end;
        (void)touched;
        ids.push_back(*ref.id);
    }
    if (ids != parser.transcripts_from_bin(chrom, bin)) {
        abort();  // the two queries disagree
    }
    return ids;
}

// Queries the model for every transcript seen, in the original and in a copy.
void query(const GtfParser& parser, const std::set<std::pair<std::string, std::string>>& seen) {
    const GtfParser copy(parser);
    GtfParser assigned;
    assigned = parser;
    const GtfParser moved(std::move(assigned));
    for (const auto& chrom_and_id : seen) {
        const std::string& chrom = chrom_and_id.first;
        const std::string& id = chrom_and_id.second;
        const std::vector<Exon>& exons = parser.get_exons_from_transcript(id);
        const BIN bin = parser.bin_from_transcript(id);
        const std::string gene = parser.get_gene_from_transcript(id);
        if (exons.empty()) {
            continue;
        }
        const std::string transcript_chrom = parser.get_chrom_from_transcript(id);
        const std::vector<std::string> ids = bin_ids(parser, transcript_chrom, bin);
        if (bin_ids(copy, transcript_chrom, bin) != ids || bin_ids(moved, transcript_chrom, bin) != ids ||
            copy.get_gene_from_transcript(id) != gene || copy.get_exons_from_transcript(id).size() != exons.size()) {
            abort();  // a copy answers differently
        }
        bin_ids(parser, chrom, bin);
    }
}

void attribute_lookup(const std::string& text) {
    // First line: the key; the rest: the attribute column.
    const std::string::size_type newline = text.find('\n');
    const std::string key = text.substr(0, newline);
    const std::string attributes = newline == std::string::npos ? "" : text.substr(newline + 1);
    const GtfParser parser;
    const std::vector<std::string> pieces = pieces_of(attributes);
    parser.parse_attribute(pieces, key);
    parser.parse_attribute(pieces, "transcript_id");
    parser.parse_attribute(pieces, "gene_name");
}

// Besides GTF lines, four harness lines hand the model being filed into over
// to another object or replace it: "#copy" assigns the model a copy of
// itself, "#move" moves it into a new object, "#moveassign" move-assigns it to
// one, "#empty" assigns it an empty model. Filing must go on in every case.
void line_by_line(const std::string& text) {
    auto parser = std::make_unique<GtfParser>();
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& line : lines_of(text)) {
        if (line == "#copy") {
            const GtfParser snapshot(*parser);
            *parser = snapshot;
            continue;
        }
        if (line == "#move") {
            parser = std::make_unique<GtfParser>(std::move(*parser));
            continue;
        }
        if (line == "#empty") {
            const GtfParser empty;
            *parser = empty;
            seen.clear();
            continue;
        }
        if (line == "#moveassign") {
            auto next = std::make_unique<GtfParser>();
            *next = std::move(*parser);
            parser = std::move(next);
            continue;
        }
        Gtf gtf;
        try {
            gtf = parser->parse_exon_line(line);
            if (gtf.is_exon) {
                parser->add_exon_to_transcript_map(gtf);
            }
        } catch (const std::runtime_error&) {
            // Not nine fields, an exon's numbers malformed, or a transcript
            // with exons on two chromosomes.
            continue;
        }
        if (!gtf.is_exon) {
            continue;
        }
        seen.emplace(gtf.seqname, parser->parse_attribute(pieces_of(gtf.attributes), "transcript_id"));
    }
    parser->construct_junctions();
    parser->sort_exons_within_transcripts();
    parser->annotate_transcript_with_bins();
    query(*parser, seen);
}

void whole_file(const std::string& bytes, bool unopenable) {
    static fuzzing::ScratchFile scratch;
    const std::string& path = scratch.write(bytes);
    GtfParser parser(unopenable ? std::string() : path);
    try {
        parser.load();
    } catch (const std::runtime_error&) {
        return;  // malformed, empty or damaged lines
    }
    std::streambuf* saved = std::cout.rdbuf();
    fuzzing::NullBuffer discard;
    std::cout.rdbuf(&discard);
    parser.print_transcripts();
    std::cout.rdbuf(saved);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::survive_process_exit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t part = static_cast<uint8_t>(data[0] - '0') % 3;
    try {
        if (part == 0) {
            attribute_lookup(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        } else if (part == 1) {
            line_by_line(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        } else {
            // The next bytes choose plain or gzip input (see packed_input);
            // one value stands for a path that cannot be opened.
            whole_file(fuzzing::packed_input(data + 1, size - 1), size > 2 && data[2] == 0xff);
        }
    } catch (const fuzzing::ProcessExit&) {
        // Undefined strand or unopenable file: message and exit status 1.
    }
    return 0;
}
