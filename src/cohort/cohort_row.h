#pragma once

// One row of the cohort tables: an intron, its sample-independent
// annotation and the samples with reads of it.

#include <string>
#include <vector>

#include "cohort/count_source.h"
#include "cohort/intron_key.h"

struct CohortRow {
    // 1-based, in output order.
    uint64_t number = 0;
    const std::string* chrom = nullptr;
    // key.strand views strand: a row is filled where it is read, never
    // copied (a copy's view would point into the original).
    IntronKey key;
    std::string strand;
    std::string annotation;
    // Cohort columns (0-based), ascending.
    std::vector<SampleCount> counts;
};

// Receives the rows of a merge, in order, and completes its output at the end.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual void write(const CohortRow& row) = 0;
    virtual void finish() = 0;
};
