#include "utils/alignment_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/sam.h>

#include "utils/common.h"
#include "utils/hts_checks.h"
#include "utils/hts_handles.h"

namespace {

// Where the index says the records of one reference sequence lie: the
// virtual offsets of its first record and of the end of its last chunk.
struct IndexedSequence {
    int tid = 0;
    uint64_t first_record = 0;
    uint64_t chunks_end = 0;
};

// The block address of a BGZF virtual offset: the byte of the file where
// its compressed block starts.
uint64_t block_address(uint64_t virtual_offset) { return virtual_offset >> 16; }

// Compares one BAI or CSI index with the alignment file it was loaded for;
// each check gives the cause of a misfit, or an empty text.
class IndexFitCheck {
  public:
    IndexFitCheck(std::string path, const hts_idx_t* index) : path_(std::move(path)), index_(index) {}

    std::string misfit() {
        file_.reset(hts_open(path_.c_str(), "r"));
        if (file_) {
            header_.reset(sam_hdr_read(file_.get()));
        }
        if (!header_) {
            // What cannot be read is the reader's to report, not an index fault.
            return "";
        }
        std::string cause = reference_count_misfit();
        if (cause.empty()) {
            collect_sequences();
            cause = file_size_misfit();
        }
        if (cause.empty() && file_->format.format == bam) {
            // Records are read at the index's offsets only in BAM, whose
            // records start at virtual offsets; SAM text is read by lines.
            const HtslibLogSilenced quiet;
            cause = header_misfit();
            if (cause.empty()) {
                cause = first_record_misfit();
            }
            for (size_t i = 0; cause.empty() && !damaged_ && i < sequences_.size(); ++i) {
                cause = sequence_extent_misfit(sequences_[i]);
            }
        }
        return cause;
    }

  private:
    std::string name_of(int tid) const { return sam_hdr_tid2name(header_.get(), tid); }

    std::string reference_count_misfit() const {
        const int indexed = hts_idx_nseq(index_);
        const int named = sam_hdr_nref(header_.get());
        if (indexed == named) {
            return "";
        }
        return "it holds " + std::to_string(indexed) + " reference sequences where the header of " + path_ + " has " +
               std::to_string(named);
    }

    // The records the index counts on a sequence, mapped and unmapped.
    uint64_t records_listed(int tid) const {
        uint64_t mapped = 0;
        uint64_t unmapped = 0;
        return hts_idx_get_stat(index_, tid, &mapped, &unmapped) < 0 ? 0 : mapped + unmapped;
    }

    // The sequences the index lists records for, with the extent of their
    // chunks as a query over the whole sequence gives them.
    void collect_sequences() {
        for (int tid = 0; tid < hts_idx_nseq(index_); ++tid) {
            if (records_listed(tid) == 0) {
                continue;
            }
            // Up to the sequence's length, not beyond: the query walks every
            // bin the range could hold, which costs for thousands of contigs.
            const hts_pos_t length = std::max<hts_pos_t>(sam_hdr_tid2len(header_.get(), tid), 1);
            const HtsItrPtr whole(sam_itr_queryi(index_, tid, 0, length));
            if (!whole || whole->n_off <= 0) {
                continue;
            }
            IndexedSequence sequence;
            sequence.tid = tid;
            sequence.first_record = whole->off[0].u;
            for (int i = 0; i < whole->n_off; ++i) {
                sequence.chunks_end = std::max(sequence.chunks_end, static_cast<uint64_t>(whole->off[i].v));
            }
            sequences_.push_back(sequence);
        }
    }

    std::string file_size_misfit() const {
        struct stat info;
        if (stat(path_.c_str(), &info) != 0) {
            return "";
        }
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        for (const IndexedSequence& sequence : sequences_) {
            if (block_address(sequence.chunks_end) >= size) {
                return "it places records of " + name_of(sequence.tid) + " at byte " +
                       std::to_string(block_address(sequence.chunks_end)) + ", past the end of the file (" +
                       std::to_string(size) + " bytes)";
            }
        }
        return "";
    }

    // Only called for BAM, which is always BGZF.
    BGZF* bgzf() const { return file_->fp.bgzf; }

    // Called right after the header is read: the file stands at its end.
    std::string header_misfit() const {
        const uint64_t header_end = static_cast<uint64_t>(bgzf_tell(bgzf()));
        for (const IndexedSequence& sequence : sequences_) {
            if (sequence.first_record < header_end) {
                return "it places the first record of " + name_of(sequence.tid) + " inside the header of the file";
            }
        }
        return "";
    }

    // The file's first record, read where the header ends: on a sequence
    // the index lists no record for, the index is that of another file (a
    // header-only copy's index lists none at all).
    std::string first_record_misfit() {
        const BamRecordPtr record(bam_init1());
        const int status = sam_read1(file_.get(), header_.get(), record.get());
        if (status < 0) {
            // A first record that cannot be read is damage whatever the index.
            damaged_ = status < -1;
            return "";
        }
        const int tid = record->core.tid;
        if (tid < 0 || record->core.pos < 0 || records_listed(tid) > 0) {
            return "";
        }
        return "it lists no records on " + name_of(tid) + ", where the first record of the file lies";
    }

    // The record at a virtual offset: read; none (the end of the file); no
    // record starting there (no compressed block starts at the address, or
    // the bytes at the offset of an intact block are no record); or damage
    // (a block that fails to decompress or its checksum), which is the
    // reader's to report, not a sign of another file's index.
    enum class RecordAt { read, none, no_record, damaged };
    RecordAt record_at(uint64_t offset, bam1_t* record) const {
        if (bgzf_seek(bgzf(), static_cast<int64_t>(offset), SEEK_SET) < 0) {
            return RecordAt::no_record;
        }
        const int status = sam_read1(file_.get(), header_.get(), record);
        if (status >= -1) {
            return status >= 0 ? RecordAt::read : RecordAt::none;
        }
        // A bad block header means no block starts there (htslib then sets
        // the zlib bit as well); a block that fails only past its header is
        // damaged.
        const int error = bgzf()->errcode;
        if ((error & BGZF_ERR_HEADER) != 0 || (error & (BGZF_ERR_ZLIB | BGZF_ERR_CRC | BGZF_ERR_IO)) == 0) {
            return RecordAt::no_record;
        }
        return RecordAt::damaged;
    }

    // The records of a sequence must start where the index says, with one of
    // that sequence, and end where it says: what follows is of another
    // sequence, unplaced, or nothing.
    std::string sequence_extent_misfit(const IndexedSequence& sequence) {
        const std::string name = name_of(sequence.tid);
        const BamRecordPtr record(bam_init1());
        const std::string at_first = "where it places the first record of " + name + ", the file holds ";
        switch (record_at(sequence.first_record, record.get())) {
            case RecordAt::read: break;
            case RecordAt::none: return at_first + "no more records";
            case RecordAt::no_record: return at_first + "no record";
            case RecordAt::damaged: damaged_ = true; return "";
        }
        if (record->core.tid != sequence.tid) {
            return at_first + (record->core.tid < 0 ? std::string("an unplaced record")
                                                    : "a record of " + name_of(record->core.tid));
        }
        const std::string at_end = "where it says the records of " + name + " end, the file holds ";
        switch (record_at(sequence.chunks_end, record.get())) {
            case RecordAt::read: break;
            case RecordAt::none: return "";
            case RecordAt::no_record: return at_end + "no record";
            case RecordAt::damaged: damaged_ = true; return "";
        }
        return record->core.tid == sequence.tid ? at_end + "more of them" : "";
    }

    const std::string path_;
    const hts_idx_t* index_;
    HtsFilePtr file_;
    SamHdrPtr header_;
    std::vector<IndexedSequence> sequences_;
    // Damage met on the way: the checks stop and find nothing.
    bool damaged_ = false;
};

}  // namespace

std::string index_file_beside(const std::string& alignments_path) {
    const std::string& path = alignments_path;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot) : path;
    for (const std::string& candidate : {path + ".csi", stem + ".csi", path + ".bai", stem + ".bai", path + ".crai",
                                         stem + ".crai"}) {
        if (candidate != path && common::file_exists(candidate)) {
            return candidate;
        }
    }
    return "";
}

std::string index_misfit(const std::string& alignments_path, const hts_idx_t* index) {
    // hts_idx_fmt takes no const index, though it only reads it.
    const int format = hts_idx_fmt(const_cast<hts_idx_t*>(index));
    if (format != HTS_FMT_BAI && format != HTS_FMT_CSI) {
        return "";
    }
    return IndexFitCheck(alignments_path, index).misfit();
}

bool index_older_than_file(const std::string& alignments_path, const std::string& index_path) {
    struct stat file_info;
    struct stat index_info;
    return !index_path.empty() && stat(alignments_path.c_str(), &file_info) == 0 &&
           stat(index_path.c_str(), &index_info) == 0 && index_info.st_mtime < file_info.st_mtime;
}

std::string stale_index_message(const std::string& alignments_path, const std::string& index_path) {
    return "Error reading alignments from " + alignments_path + " through its index " + index_path +
           ", which is older than the file: the index was built for an earlier version of it. Rebuild it with "
           "`samtools index " + alignments_path + "`.\n";
}

std::string misfit_index_message(const std::string& alignments_path, const std::string& cause) {
    const std::string index_path = index_file_beside(alignments_path);
    if (index_older_than_file(alignments_path, index_path)) {
        return stale_index_message(alignments_path, index_path) + "The index does not describe the file: " + cause +
               ".\n";
    }
    const std::string index_name = index_path.empty() ? "the index htslib found for it" : "its index " + index_path;
    return "Error reading alignments from " + alignments_path + " through " + index_name +
           ", which does not describe the file: " + cause +
           ". The index was built for another file. Rebuild it with `samtools index " + alignments_path + "`.\n";
}

void require_index_fits(const std::string& alignments_path, const hts_idx_t* index) {
    const std::string cause = index_misfit(alignments_path, index);
    if (!cause.empty()) {
        throw std::runtime_error(misfit_index_message(alignments_path, cause));
    }
}
