/*
 * Entry points of the cis-ase command line: usage, dispatch and identify.
 */
#pragma once

#include <iosfwd>

int cis_ase_usage(std::ostream& out);
int cis_ase_main(int argc, char* argv[]);
int cis_ase_identify(int argc, char* argv[]);
