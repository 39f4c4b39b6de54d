/*
 * Declares the junctions dispatcher and its commands, which expect their own name in argv[0].
 */
#pragma once

#include <iosfwd>

int junctions_usage(std::ostream& out);
int junctions_main(int argc, char* argv[]);
int junctions_extract(int argc, char* argv[]);
int junctions_annotate(int argc, char* argv[]);
int junctions_retention(int argc, char* argv[]);
int junctions_merge(int argc, char* argv[]);
