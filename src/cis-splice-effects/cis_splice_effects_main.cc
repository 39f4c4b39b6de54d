/*
 * Dispatches the cis-splice-effects command: identify runs with the remaining arguments, while a
 * missing or different subcommand prints the usage to stdout and returns 0.
 */
#include "cis-splice-effects/cis_splice_effects_main.h"

#include <cstring>
#include <iostream>

#include "cis-splice-effects/cis_splice_effects_identifier.h"
#include "utils/common.h"

int cis_splice_effects_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar cis-splice-effects <command> [options]"
        << "\nCommand:\t" << "identify\t\tIdentify cis splicing effects."
        << "\n";
    return 0;
}

int cis_splice_effects_identify(int argc, char* argv[]) {
    CisSpliceEffectsIdentifier identifier;
    return common::run_guarded(
        [&] {
            // Must come first: identify() takes no arguments and relies on what parsing stored in
            // the identifier.
            identifier.parse_options(argc, argv);
            identifier.identify();
        },
        [](const std::string& message) { std::cerr << "\n" << message; });
}

int cis_splice_effects_main(int argc, char* argv[]) {
    if (argc > 1 && strcmp(argv[1], "identify") == 0) {
        // Dropping one argument leaves "identify" as argv[0], where a program name would stand.
        return cis_splice_effects_identify(argc - 1, argv + 1);
    }
    cis_splice_effects_usage(std::cout);
    return 0;
}
