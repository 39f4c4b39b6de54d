#include "junctions/junction.h"

#include <ostream>

void Junction::print(std::ostream& out) const {
    out << chrom << '\t' << thick_start << '\t' << thick_end << '\t' << name << '\t' << read_count
        << '\t' << strand << '\t' << thick_start << '\t' << thick_end << '\t' << color << '\t'
        << nblocks << '\t' << (start - thick_start) << ',' << (thick_end - end) << '\t' << "0,"
        << (end - thick_start) << '\n';
}

bool compare_junctions(const Junction& j1, const Junction& j2) {
    const int by_chrom = j1.chrom.compare(j2.chrom);
    if (by_chrom != 0) {
        return by_chrom < 0;
    }
    if (j1.thick_start != j2.thick_start) {
        return j1.thick_start < j2.thick_start;
    }
    return j1.thick_end < j2.thick_end;
}
