// Small command-line front to the test fixture helpers, used by the demo-data
// generator:  quillmar_fixture bam <in.sam> <out.bam>   (sorted and indexed)
//             quillmar_fixture fasta-index <in.fa>
#include <htslib/faidx.h>

#include <cstring>
#include <iostream>

#include "test_support.h"

int main(int argc, char* argv[]) {
    try {
        if (argc == 4 && strcmp(argv[1], "bam") == 0) {
            testing_support::make_indexed_bam(testing_support::read_file(argv[2]), argv[3]);
            return 0;
        }
        if (argc == 3 && strcmp(argv[1], "fasta-index") == 0) {
            if (fai_build(argv[2]) != 0) {
                std::cerr << "cannot index " << argv[2] << "\n";
                return 1;
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: quillmar_fixture bam <in.sam> <out.bam> | fasta-index <in.fa>\n";
    return 2;
}
