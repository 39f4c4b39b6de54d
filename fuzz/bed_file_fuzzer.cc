// BED, GFF and VCF text, plain or gzip-compressed (see packed_input), read to
// its end with BedFile the way the annotators read it.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "utils/bedtools/bedFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::survive_process_exit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::ScratchFile scratch;
    const std::string& path = scratch.write(fuzzing::packed_input(data, size));
    BedFile reader;
    reader.bedFile = path;
    try {
        reader.Open();
        BED bed;
        size_t checksum = 0;
        while (reader.GetNextBed(bed)) {
            if (reader._status != BED_VALID) {
                continue;
            }
            // Touch what the callers read, so that a record pointing at
            // freed or missing fields shows up here.
            checksum += bed.chrom.size() + bed.name.size() + bed.score.size() + bed.strand.size() +
                        bed.start + bed.end;
            for (const auto idx : bed.other_idxs) {
                if (idx >= bed.fields.size()) {
                    abort();  // an index past the fields the record holds
                }
                checksum += bed.fields[idx].size();
            }
        }
        reader.Close();
        (void)checksum;
    } catch (const fuzzing::ProcessExit&) {
        // Malformed input: the reader gave its message and would exit with 1.
    }
    return 0;
}
