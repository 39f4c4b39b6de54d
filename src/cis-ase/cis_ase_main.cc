#include "cis-ase/cis_ase_main.h"

#include <cstring>
#include <iostream>

int cis_ase_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar cis-ase <command> [options]"
        << "\nCommand:\t" << "identify\t\tIdentify cis ase."
        << "\n";
    return 0;
}

int cis_ase_main(int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    cis_ase_usage(std::cout);
    return 0;
}
