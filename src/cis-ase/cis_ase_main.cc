/*
 * Runs the cis-ase command line: the first argument selects the command, and identify parses its
 * options into a fresh CisAseIdentifier before starting the search.
 */
#include "cis-ase/cis_ase_main.h"

#include <cstring>
#include <iostream>

#include "cis-ase/cis_ase_identifier.h"
#include "utils/common.h"

int cis_ase_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar cis-ase <command> [options]"
        << "\nCommand:\t" << "identify\t\tIdentify cis ase."
        << "\n";
    return 0;
}

int cis_ase_identify(int argc, char* argv[]) {
    CisAseIdentifier identifier;
    return common::run_guarded(
        [&] {
            identifier.parse_options(argc, argv);
            identifier.run();
        },
        [](const std::string& message) { std::cerr << "\n" << message; });
}

int cis_ase_main(int argc, char* argv[]) {
    if (argc > 1 && strcmp(argv[1], "identify") == 0) {
        // Dropping one argument makes the command name the argv[0] that option parsing sees.
        return cis_ase_identify(argc - 1, argv + 1);
    }
    cis_ase_usage(std::cout);
    return 0;
}
