/*
 * Declares the entry points and usage text of the variants command.
 */
#pragma once

#include <iosfwd>

int variants_usage(std::ostream& out);
int variants_main(int argc, char* argv[]);
int variants_annotate(int argc, char* argv[]);
