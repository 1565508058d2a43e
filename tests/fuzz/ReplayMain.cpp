// Runs every file of the folders in FUZZ_INPUTS (separated by ':') through a
// fuzz target's LLVMFuzzerTestOneInput, without libFuzzer: the seed corpus and
// the kept crash inputs become a plain regression test that any compiler
// builds. A broken invariant traps and an escaping exception terminates, so
// either fails the test; a folder that is missing or holds no input fails too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main() {
    const char* inputs = std::getenv("FUZZ_INPUTS");
    if (inputs == nullptr || *inputs == '\0') {
        std::fprintf(stderr, "FUZZ_INPUTS names no folder\n");
        return 2;
    }
    std::vector<fs::path> files;
    std::string list = inputs;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const fs::path folder = list.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", folder.c_str(), error.message().c_str());
            return 2;
        }
        for (const fs::directory_entry& entry : it) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "no input in %s\n", inputs);
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        std::fprintf(stderr, "replay %s (%zu bytes)\n", file.filename().c_str(), bytes.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
