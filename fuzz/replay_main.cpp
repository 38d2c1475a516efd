// Runs a fuzz target over committed inputs: every file named, or every file in every
// folder named. Used by the tests, so each corpus is replayed in every build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void Replay(const std::filesystem::path& File) {
    std::ifstream In(File, std::ios::binary);
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int Count = 0;
    for (int I = 1; I < argc; ++I) {
        const std::filesystem::path Path(argv[I]);
        if (std::filesystem::is_directory(Path)) {
            for (const auto& Entry : std::filesystem::directory_iterator(Path))
                if (Entry.is_regular_file()) Replay(Entry.path()), ++Count;
        } else {
            Replay(Path), ++Count;
        }
    }
    std::fprintf(stderr, "replayed %d inputs\n", Count);
    return Count > 0 ? 0 : 1;
}
