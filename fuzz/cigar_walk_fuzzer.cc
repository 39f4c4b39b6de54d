// The CIGAR walk of the junction extractor over alignment records built
// straight from the input bytes, with no check that a parser would make:
// any reference id, any position, any number of CIGAR operations with any of
// the 16 operation codes and any length up to 2^28 - 1.
//
// Input: one byte of options, then records, each
//   int8 tid | int32 pos (little-endian) | uint8 strand tag | uint16 n_cigar |
//   n_cigar uint32 CIGAR words (length << 4 | op)
// with n_cigar cut to what the input still holds. The strand tag byte gives
// no XS tag (0), XS:A with that byte as the character (odd), or XS:i (even).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <htslib/sam.h>

#include "fuzz_support.h"
#include "junctions/junctions_extractor.h"
#include "utils/hts_handles.h"

namespace {

const sam_hdr_t* header() {
    static const char text[] = "@SQ\tSN:chr1\tLN:248956422\n@SQ\tSN:chr2\tLN:1000\n@SQ\tSN:chrM\tLN:16569\n";
    static SamHdrPtr parsed(sam_hdr_parse(strlen(text), text));
    return parsed.get();
}

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - at_; }
    uint32_t take(size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes && at_ < size_; ++i) {
            value |= static_cast<uint32_t>(data_[at_++]) << (8 * i);
        }
        return value;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A record whose data block is exactly as long as its parts, so that any
// read past it is caught.
BamRecordPtr make_record(int32_t tid, int32_t pos, uint8_t strand, const std::vector<uint32_t>& cigar) {
    BamRecordPtr record(bam_init1());
    std::string aux;
    if (strand != 0) {
        aux = std::string("XS") + ((strand & 1) ? "A" : "i");
        if (strand & 1) {
            aux += static_cast<char>(strand >> 1);
        } else {
            const int32_t value = strand;
            aux.append(reinterpret_cast<const char*>(&value), sizeof(value));
        }
    }
    const char qname[4] = {'r', '\0', '\0', '\0'};
    const size_t length = sizeof(qname) + 4 * cigar.size() + aux.size();
    record->data = static_cast<uint8_t*>(malloc(length));
    record->l_data = static_cast<int>(length);
    record->m_data = length;
    memcpy(record->data, qname, sizeof(qname));
    if (!cigar.empty()) {
        memcpy(record->data + sizeof(qname), cigar.data(), 4 * cigar.size());
    }
    if (!aux.empty()) {
        memcpy(record->data + sizeof(qname) + 4 * cigar.size(), aux.data(), aux.size());
    }
    record->core.tid = tid;
    record->core.pos = pos;
    record->core.l_qname = sizeof(qname);
    record->core.l_extranul = 2;
    record->core.n_cigar = static_cast<uint32_t>(cigar.size());
    record->core.l_qseq = 0;
    record->core.mtid = -1;
    record->core.mpos = -1;
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Reader input(data, size);
    const uint8_t options = static_cast<uint8_t>(input.take(1));
    JunctionsExtractor extractor;
    // Defaults, everything passing, or small limits from the next bytes.
    std::vector<std::string> args = {"extract"};
    if (options % 3 == 1) {
        args.insert(args.end(), {"-a", "0", "-i", "0", "-I", "2147483647"});
    } else if (options % 3 == 2) {
        args.insert(args.end(), {"-a", std::to_string(input.take(1)), "-i", std::to_string(input.take(1)),
                                 "-I", std::to_string(input.take(2))});
    }
    args.push_back("in.bam");
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(&arg[0]);
    }
    extractor.parse_options(static_cast<int>(argv.size()), argv.data());

    try {
        while (input.left() >= 8) {
            const int32_t tid = static_cast<int8_t>(input.take(1));
            const int32_t pos = static_cast<int32_t>(input.take(4));
            const uint8_t strand = static_cast<uint8_t>(input.take(1));
            size_t n_cigar = input.take(2);
            if (n_cigar > input.left() / 4) {
                n_cigar = input.left() / 4;
            }
            std::vector<uint32_t> cigar(n_cigar);
            for (auto& word : cigar) {
                word = input.take(4);
            }
            const BamRecordPtr record = make_record(tid, pos, strand, cigar);
            extractor.parse_alignment_into_junctions(header(), record.get());
        }
    } catch (const std::runtime_error&) {
        // A record the extractor refuses with its message.
        return 0;
    }
    if (options & 8) {
        extractor.create_junctions_vector();
    }
    const std::vector<Junction> junctions = extractor.get_all_junctions();
    fuzzing::NullStream out;
    extractor.print_all_junctions(out);
    (void)junctions;
    return 0;
}
