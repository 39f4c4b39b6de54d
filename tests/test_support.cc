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

std::string slurp_and_remove(const std::string& path) {
    std::string text = read_file(path);
    unlink(path.c_str());
    return text;
}

}  // namespace

CommandResult run_quillmar(const std::vector<std::string>& args, const std::string& stdin_text,
                           int timeout_seconds) {
    TempDir io;
    const std::string in_path = io.file("stdin");
    const std::string out_path = io.file("stdout");
    const std::string err_path = io.file("stderr");
    write_file(in_path, stdin_text);

    std::vector<std::string> argv_text{QUILLMAR_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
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
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        alarm(static_cast<unsigned>(timeout_seconds));
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    CommandResult result;
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.status = 128 + WTERMSIG(wait_status);
    }
    result.out = slurp_and_remove(out_path);
    result.err = slurp_and_remove(err_path);
    return result;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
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

void make_indexed_bam(const std::string& sam_text, const std::string& bam_path) {
    const std::string sam_path = bam_path + ".input.sam";
    write_file(sam_path, sam_text);
    HtsFilePtr in(hts_open(sam_path.c_str(), "r"));
    if (!in) {
        throw std::runtime_error("cannot open " + sam_path);
    }
    SamHdrPtr header(sam_hdr_read(in.get()));
    if (!header) {
        throw std::runtime_error("bad SAM header in fixture");
    }
    std::vector<BamRecordPtr> records;
    while (true) {
        BamRecordPtr record(bam_init1());
        const int status = sam_read1(in.get(), header.get(), record.get());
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
        const uint32_t tid_a = static_cast<uint32_t>(a->core.tid);
        const uint32_t tid_b = static_cast<uint32_t>(b->core.tid);
        return tid_a != tid_b ? tid_a < tid_b : a->core.pos < b->core.pos;
    });
    {
        HtsFilePtr out(hts_open(bam_path.c_str(), "wb"));
        if (!out || sam_hdr_write(out.get(), header.get()) < 0) {
            throw std::runtime_error("cannot write " + bam_path);
        }
        for (const auto& record : records) {
            if (sam_write1(out.get(), header.get(), record.get()) < 0) {
                throw std::runtime_error("cannot write " + bam_path);
            }
        }
    }
    unlink(sam_path.c_str());
    if (sam_index_build(bam_path.c_str(), 0) < 0) {
        throw std::runtime_error("cannot index " + bam_path);
    }
}

void make_indexed_fasta(const std::vector<std::pair<std::string, std::string>>& sequences,
                        const std::string& fasta_path) {
    std::ostringstream text;
    for (const auto& sequence : sequences) {
        text << '>' << sequence.first << '\n';
        for (size_t i = 0; i < sequence.second.size(); i += 60) {
            text << sequence.second.substr(i, 60) << '\n';
        }
    }
    write_file(fasta_path, text.str());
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
