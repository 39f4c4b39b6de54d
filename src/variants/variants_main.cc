#include "variants/variants_main.h"

#include <cstring>
#include <iostream>

int variants_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar variants <command> [options]"
        << "\nCommand:\t" << "annotate\t\tAnnotate variants with splicing information."
        << "\n";
    return 0;
}

int variants_main(int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    variants_usage(std::cout);
    return 0;
}
