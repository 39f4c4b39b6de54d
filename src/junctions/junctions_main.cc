#include "junctions/junctions_main.h"

#include <cstring>
#include <iostream>

#include "junctions/junctions_extractor.h"
#include "utils/common.h"

int junctions_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar junctions <command> [options]"
        << "\nCommand:\t" << "extract\t\tIdentify exon-exon junctions from alignments."
        << "\n\t\tannotate\tAnnotate the junctions."
        << "\n";
    return 0;
}

int junctions_extract(int argc, char* argv[]) {
    JunctionsExtractor extractor;
    return common::run_guarded(
        [&] {
            extractor.parse_options(argc, argv);
            extractor.open_output_file();
            extractor.identify_junctions_from_BAM();
            extractor.print_all_junctions(std::cout);
        },
        [&](const std::string& message) {
            std::cerr << message;
            extractor.usage(std::cerr);
        });
}

int junctions_main(int argc, char* argv[]) {
    if (argc > 1) {
        if (strcmp(argv[1], "extract") == 0) {
            return junctions_extract(argc - 1, argv + 1);
        }
    }
    junctions_usage(std::cout);
    return 0;
}
