#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include <htslib/sam.h>

#include "junctions/junction.h"
#include "junctions/junctions_extractor.h"
#include "utils/hts_handles.h"
#include "utils/id_table.h"

// Serves the junctions of many alignment windows of one contig from records
// decoded once. The records of the current locus are read forward through the
// index and kept, each with the introns its CIGAR walk gives; a window then
// sees exactly the records a region query of it would return (those whose
// aligned span overlaps it, in file order) and gets, for every distinct
// junction among them, what a fresh extractor's table would hold for it.
//
// Windows are expected in increasing order of their start. A window that
// starts before what the cache still holds (or on a file it cannot read this
// way) is refused, and the caller queries the file for it instead.
class WindowJunctionCache {
  public:
    // The longest range a query covers; records further on are read in file
    // order without one.
    static constexpr hts_pos_t kRangeLength = hts_pos_t(1) << 22;
    // A window starting further ahead in the file than a given number of
    // compressed bytes is reached by a fresh query rather than by reading
    // through the gap. By default that distance is the size of the file's
    // blocks as read so far: a query costs about one block decoded in vain.
    static constexpr uint64_t kSeekDistance = UINT64_MAX;
    // The shortest range a query covers.
    static constexpr hts_pos_t kFirstRangeLength = hts_pos_t(1) << 14;

    // `reach`: how far before the latest window start a later window may still
    // start and be served; records ending before that are released.
    WindowJunctionCache(IndexedAlignments& alignments, const std::string& bam_path, hts_pos_t reach,
                        hts_pos_t range_length = kRangeLength, uint64_t seek_distance = kSeekDistance);
    WindowJunctionCache(const WindowJunctionCache&) = delete;
    WindowJunctionCache& operator=(const WindowJunctionCache&) = delete;

    // Which introns (0-based start, end exclusive) the caller takes from a window.
    using IntronFilter = std::function<bool(CHRPOS start, CHRPOS end)>;

    // Loads the window [beg, end) of reference `tid` (0-based, end exclusive,
    // as the library parses a region text). False when it cannot be served.
    // Given a filter that accepts no intron of the window, the window holds
    // no keys, only its messages: what the caller would pass over is not
    // tallied (nor its junctions identified).
    bool load_window(int tid, hts_pos_t beg, hts_pos_t end, const IntronFilter& wanted = nullptr);

    // The distinct junctions (chromosome, intron, strand) of the loaded window,
    // as keys into the accessors below.
    const std::vector<uint32_t>& window_keys() const { return window_keys_; }
    // Identity of an intron (chromosome and bounds, whatever the strand) for
    // the whole run: an index from 0 up.
    uint32_t intron_of(uint32_t key) const { return keys_[key].intron; }
    // The identity of the intron [start, end) of reference `tid`, for
    // junctions found some other way; new ones are numbered on.
    uint32_t intron_id(int tid, CHRPOS start, CHRPOS end);
    CHRPOS intron_start(uint32_t key) const { return introns_[keys_[key].intron].start; }
    CHRPOS intron_end(uint32_t key) const { return introns_[keys_[key].intron].end; }
    // The widest anchors of the key's observations in the loaded window.
    CHRPOS thick_start(uint32_t key) const { return window_[key].thick_start; }
    CHRPOS thick_end(uint32_t key) const { return window_[key].thick_end; }
    // The key's entry as the window's own table holds it, under `name`.
    Junction junction(uint32_t key, const std::string& name) const;
    // The number the window's table names the key by: the 1-based place of
    // its first observation among the window's keys.
    uint32_t name_number(uint32_t key);
    // The CIGAR walk's messages of the window's records, in file order, as a
    // scan of the window writes them.
    void write_messages(std::ostream& out) const;

    // Runs a region query of someone else on the same file without moving
    // this cache's place in it.
    void query_elsewhere(const std::function<void()>& query);

  private:
    static constexpr uint32_t kNoKey = UINT32_MAX;
    static constexpr uint32_t kKeyUnknown = UINT32_MAX - 1;
    // One intron of a record, with the record's span: a window visits the
    // observations of the records it overlaps one after the other, in one
    // array. A record with walk messages and no intron has one observation
    // of kNoKey to carry them. The key is looked up when a window first
    // tallies the observation.
    struct Observation {
        hts_pos_t pos;
        hts_pos_t endpos;
        uint64_t order;  // file order of the record << 16 | the intron's place in it
        uint32_t key;
        CHRPOS start;
        CHRPOS end;
        CHRPOS thick_start;
        CHRPOS thick_end;
        uint8_t anchors;     // bit 0 left, bit 1 right
        char strand;
        bool has_messages;   // the record's messages, on its first observation
    };
    // Observations of the records of one span class, in file order, so that
    // those overlapping a window are found from the first one starting within
    // max_span before it. Released ones are dropped from the front:
    // observations[first..] are held.
    struct SpanClass {
        hts_pos_t max_span;
        std::vector<Observation> observations;
        size_t first = 0;
    };
    // The keys of one intron are chained from the intron (a few strands at
    // most), so that one table finds both.
    struct Key {
        uint32_t intron;
        uint32_t next_of_intron;  // kNoKey ends the chain
        char strand;
    };
    struct Intron {
        CHRPOS start;
        CHRPOS end;
        uint32_t first_key;
    };
    // Per key, what the loaded window holds (valid while stamp is the window's).
    struct WindowEntry {
        uint64_t first = 0;  // file order of its first observation
        uint32_t stamp = 0;
        uint32_t count = 0;
        CHRPOS thick_start = 0;
        CHRPOS thick_end = 0;
        uint32_t name_number = 0;
        uint8_t anchors = 0;
    };

    [[noreturn]] void throw_read_error() const;
    hts_pos_t first_range_end(hts_pos_t beg, hts_pos_t end) const;
    void reset(int tid, hts_pos_t beg, hts_pos_t end, HtsItrPtr iterator);
    bool far_ahead(hts_pos_t beg, hts_pos_t end, HtsItrPtr& probe) const;
    void read_up_to(hts_pos_t end);
    void read_next();
    void take(const bam1_t* aln);
    uint64_t seek_distance() const;
    hts_pos_t near_gap() const;
    void keep(const bam1_t* aln);
    uint32_t key_of(CHRPOS start, CHRPOS end, char strand);
    // Calls visit (false stops) with every observation of a record that
    // overlaps [beg, end); false when stopped.
    template <typename Visit>
    bool visit_window(hts_pos_t beg, hts_pos_t end, Visit&& visit);
    void gather(hts_pos_t beg, hts_pos_t end, const IntronFilter& wanted);
    void tally(Observation& observation);
    void release(hts_pos_t frontier);

    IndexedAlignments& alignments_;
    std::string bam_;
    hts_pos_t reach_;
    hts_pos_t range_length_;
    uint64_t seek_distance_;
    // Blocks entered while reading on, and the compressed bytes they span.
    uint64_t last_block_ = UINT64_MAX;
    uint64_t blocks_read_ = 0;
    uint64_t block_bytes_read_ = 0;
    // The reference positions those blocks cover, from the first record of each.
    hts_pos_t last_block_start_ = 0;
    hts_pos_t block_positions_read_ = 0;
    bool usable_;
    // What the CIGAR walk of one record writes. Whether it wrote anything is
    // asked of every record: a string stream's position costs a sentry and a
    // seek each time.
    class MessageBuffer : public std::streambuf {
      public:
        bool empty() const { return text_.empty(); }
        std::string take();

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

      private:
        std::string text_;
    };

    JunctionsExtractor observer_;  // the extractor's settings, for the CIGAR walk
    BamRecordPtr aln_;
    std::vector<IntronObservation> observed_;
    MessageBuffer walk_buffer_;
    std::ostream walk_messages_{&walk_buffer_};

    // The locus being read.
    int tid_ = -1;
    HtsItrPtr iterator_;
    hts_pos_t range_end_ = 0;       // end of the iterator's range
    bool sequential_ = false;       // past the range, reading on in file order
    static constexpr int32_t kNoRecord = -2;
    hts_pos_t read_to_ = 0;         // every record starting before this has been read
    hts_pos_t frontier_ = 0;        // every record overlapping [frontier_, read_to_) is held
    // Records ending at or before this are released before any window sees
    // them: they are not walked at all.
    hts_pos_t unseen_before_ = 0;
    hts_pos_t latest_beg_ = 0;
    bool exhausted_ = false;
    uint64_t next_seq_ = 0;
    std::vector<SpanClass> classes_;
    std::unordered_map<uint64_t, std::string> messages_;

    // Junction identities for the whole run.
    std::vector<Key> keys_;
    std::vector<Intron> introns_;
    // Ids of introns by (start << 32 | end, reference id).
    common::IdTable intron_ids_;
    // The reads of one junction come close together in a sorted file: the
    // keys found last, by a hash of the pair (per contig as well), answer
    // most lookups without a probe of the large table.
    struct RecentKey {
        uint64_t interval = 0;
        uint32_t key = UINT32_MAX;  // UINT32_MAX: none
        char strand = 0;
    };
    static constexpr int kRecentKeyBits = 12;
    std::vector<RecentKey> recent_keys_;
    int recent_keys_tid_ = -1;

    // The loaded window.
    uint32_t stamp_ = 0;
    std::vector<WindowEntry> window_;
    std::vector<uint32_t> window_keys_;
    std::vector<uint64_t> window_message_records_;
    bool names_numbered_ = false;
    // Names asked of the loaded window; past kNamesCounted they are sorted.
    uint32_t names_asked_ = 0;
    static constexpr uint32_t kNamesCounted = 8;
};
