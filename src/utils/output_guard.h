#pragma once

#include <string>
#include <vector>

namespace common {

// Refuses, before anything is opened for writing, an output path that names
// the same file as one of the inputs or as another output: opening it would
// truncate what the run is about to read (or write twice), and the failure
// that follows would leave neither file intact. Files are compared by device
// and inode, so hard links, symbolic links and other spellings of a path are
// caught too. An input's index (.bai, .crai, .csi, .tbi, .fai, .gzi, and
// the .bai or .crai htslib finds under the stem of an alignment file's
// name) counts as an input, since the run reads it. Outputs that do not exist yet, the
// standard output ("NA" or "-") and outputs that are not regular files
// (/dev/null, a terminal, a pipe) are never refused.
void refuse_outputs_over_inputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

}  // namespace common
