/*
 * Declares the entry points of the cis-splice-effects command and its usage printer.
 */
#pragma once

#include <iosfwd>

int cis_splice_effects_usage(std::ostream& out);
int cis_splice_effects_main(int argc, char* argv[]);
int cis_splice_effects_identify(int argc, char* argv[]);
