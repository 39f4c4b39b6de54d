/*
 * Routes the variants command: variants_main picks the subcommand, and variants_annotate parses
 * the options before annotating, inside a guard whose status becomes the result and whose messages
 * go to stderr.
 */
#include "variants/variants_main.h"

#include <cstring>
#include <iostream>

#include "utils/common.h"
#include "variants/variants_annotator.h"

int variants_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar variants <command> [options]"
        << "\nCommand:\t" << "annotate\t\tAnnotate variants with splicing information."
        << "\n";
    return 0;
}

int variants_annotate(int argc, char* argv[]) {
    VariantsAnnotator annotator;
    const int status = common::run_guarded(
        [&] {
            annotator.parse_options(argc, argv);
            annotator.annotate_vcf();
        },
        [](const std::string& message) { std::cerr << message; });
    annotator.cleanup();
    return status;
}

int variants_main(int argc, char* argv[]) {
    if (argc > 1 && strcmp(argv[1], "annotate") == 0) {
        // Dropping one argument leaves "annotate" at index 0, where a program name would stand.
        return variants_annotate(argc - 1, argv + 1);
    }
    variants_usage(std::cout);
    return 0;
}
