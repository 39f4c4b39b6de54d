/*
 * Picks one of four commands by the word after `junctions` and runs it. Each command builds one
 * worker object on the stack and does its work inside common::run_guarded, whose second argument
 * prints the failure message to stderr and whose result becomes the return value. Parsing is the
 * first step in all four, because the later calls work from what it stored in the worker.
 */
#include "junctions/junctions_main.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>

#include "junctions/junctions_annotator.h"
#include "junctions/junctions_extractor.h"
#include "junctions/junctions_merger.h"
#include "junctions/retention_counter.h"
#include "utils/common.h"
#include "utils/process_exit.h"

int junctions_usage(std::ostream& out) {
    out << "\nUsage:\t\t" << "quillmar junctions <command> [options]"
        << "\nCommand:\t" << "extract\t\tIdentify exon-exon junctions from alignments."
        << "\n\t\tannotate\tAnnotate the junctions."
        << "\n\t\tretention\tCount unspliced and spliced reads at splice sites."
        << "\n\t\tmerge\t\tMerge per-sample intron tables into the cohort junction matrix."
        << "\n";
    return 0;
}

int junctions_extract(int argc, char* argv[]) {
    JunctionsExtractor extractor;
    // The usage helps with a command line it refused, not with a file that
    // failed (a missing index, a full disk): then it would bury the message.
    bool options_accepted = false;
    return common::run_guarded(
        [&] {
            extractor.parse_options(argc, argv);
            options_accepted = true;
            // The output is opened ahead of the pass over the alignments, so a failure to open it
            // costs no reading.
            extractor.open_output_file();
            extractor.identify_junctions_from_BAM();
            extractor.print_all_junctions(std::cout);
        },
        [&](const std::string& message) {
            std::cerr << message;
            if (!options_accepted) {
                // A refused command line gets the usage after its message; a later failure gets a
                // closing line break if it lacks one. The empty() test comes first because back()
                // on an empty string is undefined.
                extractor.usage(std::cerr);
            } else if (message.empty() || message.back() != '\n') {
                std::cerr << "\n";
            }
        });
}

int junctions_annotate(int argc, char* argv[]) {
    JunctionsAnnotator annotator;
    // One record serves all lines. It is reset here and after each print, so that nothing found
    // for one junction carries over to the next.
    AnnotatedJunction line;
    line.reset();
    std::ofstream out;
    return common::run_guarded(
        [&] {
            annotator.parse_options(argc, argv);
            // The whole model is read before the junctions or the output are opened.
            annotator.load_gtf();
            annotator.open_junctions();
            annotator.set_ofstream_object(out);
            // The junctions reader ends the process itself on a bad line; the
            // header and the lines before it must still reach the file then.
            const common::FlushOnExit keep_written_lines(out);
            AnnotatedJunction::print_header(out, false);
            uint64_t count = 0;
            while (annotator.get_single_junction(line)) {
                annotator.adjust_junction_ends(line);
                annotator.get_splice_site(line);
                annotator.annotate_junction_with_gtf(line);
                line.print(out, false);
                line.reset();
                ++count;
            }
            // Flushed and closed before the check, since a full disk may show only when buffered
            // text is written out.
            out.flush();
            annotator.close_ofstream();
            annotator.check_output_written(out);
            annotator.warn_if_no_chromosome_matched();
            std::cerr << "\nAnnotated " << count << " lines.";
            annotator.close_junctions();
        },
        [&](const std::string& message) { std::cerr << "\n" << message << "\n"; });
}

int junctions_retention(int argc, char* argv[]) {
    RetentionCounter counter;
    return common::run_guarded(
        [&] {
            counter.parse_options(argc, argv);
            counter.count_sites();
        },
        [](const std::string& message) {
            std::cerr << "\n" << message;
            // A usage text, for one, already ends in a line break, so one is added only where it
            // is missing.
            if (message.empty() || message.back() != '\n') {
                std::cerr << "\n";
            }
        });
}

int junctions_merge(int argc, char* argv[]) {
    JunctionsMerger merger;
    return common::run_guarded(
        [&] {
            merger.parse_options(argc, argv);
            merger.merge();
        },
        [&](const std::string& message) { std::cerr << "\n" << message << "\n"; });
}

// Drops its own first word before handing over: `junctions merge -o d x.fai` arrives with argc 5,
// and junctions_merge gets argc 4 with "merge" as argv[0], which is where getopt expects a program
// name.
int junctions_main(int argc, char* argv[]) {
    if (argc > 1) {
        if (strcmp(argv[1], "extract") == 0) {
            return junctions_extract(argc - 1, argv + 1);
        }
        if (strcmp(argv[1], "annotate") == 0) {
            return junctions_annotate(argc - 1, argv + 1);
        }
        if (strcmp(argv[1], "retention") == 0) {
            return junctions_retention(argc - 1, argv + 1);
        }
        if (strcmp(argv[1], "merge") == 0) {
            return junctions_merge(argc - 1, argv + 1);
        }
    }
    // Reached without a command or with a word that matches none of the four.
    junctions_usage(std::cout);
    return 0;
}
