#include "cis-splice-effects/cis_splice_effects_main.h"

#include <cstring>
#include <iostream>

int cis_splice_effects_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar cis-splice-effects <command> [options]"
        << "\nCommand:\t" << "identify\t\tIdentify cis splicing effects."
        << "\n";
    return 0;
}

int cis_splice_effects_main(int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    cis_splice_effects_usage(std::cout);
    return 0;
}
