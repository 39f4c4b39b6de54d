/*
 * Runs the program under test in a forked child and builds the files the tests feed to it. A run
 * gets a private TempDir whose files stand in for its standard streams, and the parent reads them
 * back after the child has ended. Fixtures start as text: SAM goes through read_sam_records and
 * write_indexed_alignments to become BAM or CRAM, while FASTA and VCF have their own writers. A
 * writer that fails throws std::runtime_error, so a broken fixture is not taken for a wrong answer
 * from the program.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <htslib/faidx.h>

#include "utils/hts_handles.h"

namespace testing_support {

const char* const kBanner = "\nProgram:\tquillmar\nVersion:\t0.2.0";

namespace {

// The child's exit status, or 128 + the signal that ended it.
int wait_for_exit_status(pid_t child) {
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : -1;
}

std::string slurp_and_remove(const std::string& path) {
    // When standard output was sent elsewhere its file was never created; read_file then gives an
    // empty string and the unlink fails without effect.
    std::string text = read_file(path);
    unlink(path.c_str());
    return text;
}

}  // namespace

namespace {

// Opens the child's standard output: the capture file, /dev/full, or the
// writing end of a pipe nobody reads.
int open_child_stdout(const std::string& out_path, const LostOutput* lost) {
    if (lost == nullptr) {
        return open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (*lost == LostOutput::full_disk) {
        return open("/dev/full", O_WRONLY);
    }
    int ends[2];
    // This runs in the child, after the fork, so closing ends[0] leaves no reader in any process.
    // A write then raises SIGPIPE, or fails with EPIPE where that signal is ignored.
    if (pipe(ends) != 0) {
        return -1;
    }
    close(ends[0]);
    return ends[1];
}

// Files rather than pipes capture the streams, so the parent can simply wait: the child does not
// block on a full pipe, however much it prints.
CommandResult run_child(const std::vector<std::string>& args, const std::string& stdin_text, int timeout_seconds,
                        const LostOutput* lost) {
    TempDir io;
    const std::string in_path = io.file("stdin");
    const std::string out_path = io.file("stdout");
    const std::string err_path = io.file("stderr");
    write_file(in_path, stdin_text);

    std::vector<std::string> argv_text{QUILLMAR_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers lead into argv_text, which must not change from here on. Building the list
    // before the fork leaves the child nothing but system calls until execv, which needs the
    // closing null pointer.
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int in_fd = open(in_path.c_str(), O_RDONLY);
        const int out_fd = open_child_stdout(out_path, lost);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The alarm outlives execv. A program that overruns is ended by SIGALRM unless it handles
        // that signal, and the status becomes 128 + 14 = 142; a timeout of 0 sets no limit.
        alarm(static_cast<unsigned>(timeout_seconds));
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which exit would run and flush a second time.
        _exit(127);
    }
    CommandResult result;
    result.status = wait_for_exit_status(child);
    result.out = slurp_and_remove(out_path);
    result.err = slurp_and_remove(err_path);
    return result;
}

}  // namespace

CommandResult run_quillmar(const std::vector<std::string>& args, const std::string& stdin_text,
                           int timeout_seconds) {
    return run_child(args, stdin_text, timeout_seconds, nullptr);
}

CommandResult run_quillmar_losing_output(const std::vector<std::string>& args, LostOutput where) {
    return run_child(args, "", 60, &where);
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // mkdtemp fills in the X characters in place, so pattern has to be a writable string and holds
    // the real path afterwards.
    std::string pattern = std::string(base ? base : "/tmp") + "/quillmar_test_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
        // Nothing useful to do in a destructor; the directory is under /tmp.
    }
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_gzip_file(const std::string& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    if (out == nullptr || gzwrite(out, text.data(), static_cast<unsigned>(text.size())) !=
                              static_cast<int>(text.size())) {
        throw std::runtime_error("cannot write " + path);
    }
    gzclose(out);
}

namespace {

SamHdrPtr read_sam_records(const std::string& sam_path, std::vector<BamRecordPtr>& records) {
    HtsFilePtr in(hts_open(sam_path.c_str(), "r"));
    if (!in) {
        throw std::runtime_error("cannot open " + sam_path);
    }
    SamHdrPtr header(sam_hdr_read(in.get()));
    if (!header) {
        throw std::runtime_error("bad SAM header in fixture");
    }
    while (true) {
        BamRecordPtr record(bam_init1());
        const int status = sam_read1(in.get(), header.get(), record.get());
        // sam_read1 returns -1 at the end of the data and a lower value for a bad record.
        if (status == -1) {
            break;
        }
        if (status < -1) {
            throw std::runtime_error("bad SAM record in fixture");
        }
        records.push_back(std::move(record));
    }
    // Unmapped records (tid -1) go last, as a coordinate sort puts them.
    std::stable_sort(records.begin(), records.end(), [](const BamRecordPtr& a, const BamRecordPtr& b) {
        // Cast to unsigned, -1 becomes 4294967295, above any real reference index. Records at the
        // same position keep their order in the text, since the sort is stable.
        const uint32_t tid_a = static_cast<uint32_t>(a->core.tid);
        const uint32_t tid_b = static_cast<uint32_t>(b->core.tid);
        return tid_a != tid_b ? tid_a < tid_b : a->core.pos < b->core.pos;
    });
    return header;
}

// Writes sorted SAM text in the given htslib mode ("wb", "wc") and indexes it.
void write_indexed_alignments(const std::string& sam_text, const std::string& out_path,
                              const char* mode, const std::string& fasta_path, bool embed_reference,
                              const std::string& damaged_name = "", const std::string& aux_bytes = "") {
    const std::string sam_path = out_path + ".input.sam";
    write_file(sam_path, sam_text);
    std::vector<BamRecordPtr> records;
    SamHdrPtr header = read_sam_records(sam_path, records);
    unlink(sam_path.c_str());
    for (const auto& record : records) {
        // The bytes are added to the parsed record because SAM text could not express them. With
        // aux_bytes of XAi plus two bytes, the tag is XA, the type i, and only two bytes follow
        // where an i value takes four. aux_bytes must hold at least three bytes.
        if (!damaged_name.empty() && damaged_name == bam_get_qname(record.get())) {
            // Tag, type, then the bytes as they stand: nothing checks them.
            const auto* data = reinterpret_cast<const uint8_t*>(aux_bytes.data()) + 3;
            if (bam_aux_append(record.get(), aux_bytes.substr(0, 2).c_str(), aux_bytes[2],
                               static_cast<int>(aux_bytes.size() - 3), data) != 0) {
                throw std::runtime_error("cannot append aux bytes");
            }
        }
    }
    {
        // This block closes the file before indexing: the last data and the end marker are written
        // on close, and sam_index_build reads the file from disk.
        HtsFilePtr out(hts_open(out_path.c_str(), mode));
        if (!out) {
            throw std::runtime_error("cannot write " + out_path);
        }
        if (!fasta_path.empty()) {
            hts_set_opt(out.get(), CRAM_OPT_REFERENCE, fasta_path.c_str());
            if (embed_reference) {
                hts_set_opt(out.get(), CRAM_OPT_EMBED_REF, 1);
            }
        }
        if (sam_hdr_write(out.get(), header.get()) < 0) {
            throw std::runtime_error("cannot write " + out_path);
        }
        for (const auto& record : records) {
            if (sam_write1(out.get(), header.get(), record.get()) < 0) {
                throw std::runtime_error("cannot write " + out_path);
            }
        }
    }
    if (sam_index_build(out_path.c_str(), 0) < 0) {
        throw std::runtime_error("cannot index " + out_path);
    }
}

}  // namespace

void make_indexed_bam(const std::string& sam_text, const std::string& bam_path) {
    write_indexed_alignments(sam_text, bam_path, "wb", "", false);
}

void make_indexed_bam_with_raw_aux(const std::string& sam_text, const std::string& damaged_name,
                                   const std::string& aux_bytes, const std::string& bam_path) {
    write_indexed_alignments(sam_text, bam_path, "wb", "", false, damaged_name, aux_bytes);
}

void make_indexed_cram(const std::string& sam_text, const std::string& fasta_path,
                       const std::string& cram_path, bool embed_reference) {
    write_indexed_alignments(sam_text, cram_path, "wc", fasta_path, embed_reference);
}

void make_indexed_fasta(const std::vector<std::pair<std::string, std::string>>& sequences,
                        const std::string& fasta_path, bool bgzf) {
    std::ostringstream text;
    for (const auto& sequence : sequences) {
        text << '>' << sequence.first << '\n';
        // The .fai index requires lines of equal length within a sequence, except the last: 130
        // bases become lines of 60, 60 and 10.
        for (size_t i = 0; i < sequence.second.size(); i += 60) {
            text << sequence.second.substr(i, 60) << '\n';
        }
    }
    if (bgzf) {
        BgzfPtr out(bgzf_open(fasta_path.c_str(), "w"));
        const std::string bytes = text.str();
        // bgzf_close writes out the remaining data, so its result counts as well. release() gives
        // up the pointer first, so the file is not closed a second time.
        if (!out || bgzf_write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            bgzf_close(out.release()) != 0) {
            throw std::runtime_error("cannot write " + fasta_path);
        }
    } else {
        write_file(fasta_path, text.str());
    }
    if (fai_build(fasta_path.c_str()) != 0) {
        throw std::runtime_error("cannot index " + fasta_path);
    }
}

void truncate_file(const std::string& path, size_t bytes) {
    if (truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) {
        throw std::runtime_error("cannot truncate " + path);
    }
}

}  // namespace testing_support

namespace testing_support {

std::string without_htslib_log(const std::string& err) {
    std::string kept;
    size_t line_start = 0;
    while (line_start < err.size()) {
        size_t line_end = err.find('\n', line_start);
        // Lines are cut with their newline, and a last line without one runs to the end, so what
        // is kept stays unchanged. A log prefix counts only at the start of a line.
        line_end = line_end == std::string::npos ? err.size() : line_end + 1;
        const bool library_log = err.compare(line_start, 4, "[E::") == 0 ||
                                 err.compare(line_start, 4, "[W::") == 0;
        if (!library_log) {
            kept.append(err, line_start, line_end - line_start);
        }
        line_start = line_end;
    }
    return kept;
}

}  // namespace testing_support

namespace testing_support {

CommandResult run_in_child(const std::function<void()>& work) {
    TempDir io;
    const std::string err_path = io.file("stderr");
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
    // and print it again at its own flush.
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err_fd, 2);
        // work may end the process itself, and then its own exit status is reported. No alarm is
        // set here, so it has to finish by itself.
        work();
        // _exit does not flush stdio, so messages still buffered are written out first.
        fflush(nullptr);
        _exit(0);
    }
    CommandResult result;
    result.status = wait_for_exit_status(child);
    result.err = slurp_and_remove(err_path);
    return result;
}

}  // namespace testing_support

namespace testing_support {

void convert_vcf(const std::string& vcf_path, const std::string& out_path, const char* mode) {
    HtsFilePtr in(hts_open(vcf_path.c_str(), "r"));
    BcfHdrPtr header(in ? bcf_hdr_read(in.get()) : nullptr);
    HtsFilePtr out(hts_open(out_path.c_str(), mode));
    if (!header || !out || bcf_hdr_write(out.get(), header.get()) < 0) {
        throw std::runtime_error("cannot convert " + vcf_path);
    }
    BcfRecordPtr record(bcf_init());
    int status;
    // bcf_read returns 0 for a record, -1 at the end and less on an error, which the check after
    // the loop turns into an exception.
    while ((status = bcf_read(in.get(), header.get(), record.get())) == 0) {
        if (bcf_write(out.get(), header.get(), record.get()) < 0) {
            throw std::runtime_error("cannot write " + out_path);
        }
    }
    if (status < -1) {
        throw std::runtime_error("cannot read " + vcf_path);
    }
}

}  // namespace testing_support

namespace testing_support {

void write_bgzf_file(const std::string& path, const std::string& text) {
    BgzfPtr out(bgzf_open(path.c_str(), "w"));
    if (!out || bgzf_write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        bgzf_close(out.release()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace testing_support
