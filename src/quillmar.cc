#include <csignal>
#include <cstdio>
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

int dispatch(int argc, char* argv[]) {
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

// What is still buffered for the standard output goes out here. A run whose
// results did not all arrive (full disk, closed pipe) has not succeeded,
// whether or not the command noticed it itself.
int finish_standard_output(int status) {
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!lost) {
        return status;
    }
    if (status == 0) {
        std::cerr << "\nUnable to write to the standard output.\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A reader that went away must show as a failed write (status 1 and a
    // message), not as a silent death by signal halfway through the output.
    std::signal(SIGPIPE, SIG_IGN);
    version();
    return finish_standard_output(dispatch(argc, argv));
}
