#include <cstring>
#include <iostream>

#include "cis-ase/cis_ase_main.h"
#include "cis-splice-effects/cis_splice_effects_main.h"
#include "junctions/junctions_main.h"
#include "variants/variants_main.h"

namespace {

const int kMajorVersion = 0;
const int kMinorVersion = 2;
const int kPatchVersion = 0;

// No line break after the banner: the texts that follow bring their own.
void version() {
    std::cerr << "\nProgram:\tquillmar";
    std::cerr << "\nVersion:\t" << kMajorVersion << "." << kMinorVersion << "." << kPatchVersion;
}

int usage() {
    std::cerr << "\nUsage:\t\t" << "quillmar <command> [options]"
              << "\nCommand:\t" << "junctions\t\tTools that operate on feature junctions."
              << "\n\t\t\t\t\t(eg. exon-exon junctions from RNA-seq.)"
              << "\n\t\t" << "cis-ase\t\t\tTools related to allele specific expression in cis."
              << "\n\t\t" << "cis-splice-effects\tTools related to splicing effects of variants."
              << "\n\t\t" << "variants\t\tTools that operate on variants."
              << "\n";
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    version();
    if (argc < 2) {
        usage();
        return 0;
    }
    const char* command = argv[1];
    if (strcmp(command, "junctions") == 0) {
        return junctions_main(argc - 1, argv + 1);
    }
    if (strcmp(command, "variants") == 0) {
        return variants_main(argc - 1, argv + 1);
    }
    if (strcmp(command, "cis-splice-effects") == 0) {
        return cis_splice_effects_main(argc - 1, argv + 1);
    }
    if (strcmp(command, "cis-ase") == 0) {
        return cis_ase_main(argc - 1, argv + 1);
    }
    usage();
    return 0;
}
